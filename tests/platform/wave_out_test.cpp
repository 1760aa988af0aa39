// Wave output as the front end uses it, against ALSA configurations that each test writes: the
// default device is a file plugin over the null device, which records exactly the frames played
// and plays them without waiting, so these tests check what was played and reported, never when.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "win32_api.h"

namespace {

constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr DWORD OPEN_FLAGS = CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT;  // 0x30008, as the front end opens
constexpr DWORD BUFFER_BYTES = 38400;
constexpr DWORD LOOP_FLAGS = WHDR_BEGINLOOP | WHDR_ENDLOOP;
constexpr auto REPORT_TIMEOUT = std::chrono::seconds(5);

struct Report {
    UINT message;
    WAVEHDR* header;
    std::thread::id thread;
    long long played_bytes;  // size of the recording when the report came
};

// What the callback was told, in order. The instance value of the open points here.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> list;
    std::string recording;  // the file the device records into

    size_t count(UINT message) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Report& report : list) n += report.message == message;
        return n;
    }
    bool wait_for(UINT message, size_t wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, REPORT_TIMEOUT, [&] {
            size_t n = 0;
            for (const Report& report : list) n += report.message == message;
            return n >= wanted;
        });
    }
    std::vector<WAVEHDR*> done_headers() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<WAVEHDR*> headers;
        for (const Report& report : list) {
            if (report.message == WOM_DONE) headers.push_back(report.header);
        }
        return headers;
    }
};

void CALLBACK record_report(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR parameter1, DWORD_PTR) {
    auto* reports = reinterpret_cast<Reports*>(instance);
    struct stat recording;
    const long long played_bytes = stat(reports->recording.c_str(), &recording) == 0 ? recording.st_size : 0;
    {
        std::lock_guard<std::mutex> lock(reports->mutex);
        reports->list.push_back(
            Report{message, reinterpret_cast<WAVEHDR*>(parameter1), std::this_thread::get_id(), played_bytes});
    }
    reports->changed.notify_all();
}

WAVEFORMATEX front_end_format(DWORD rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = 4 * rate;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 18;
    return format;
}

// Buffer contents that say which fill they are: every 16-bit sample holds the fill number and
// the sample's index.
void fill(std::vector<char>& buffer, int fill_number) {
    for (size_t i = 0; i < buffer.size() / 2; ++i) {
        const uint16_t sample = static_cast<uint16_t>(fill_number * 7919 + i);
        std::memcpy(&buffer[2 * i], &sample, 2);
    }
}

class WaveOut : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/platform_wave_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        capture_path_ = folder_ + "/played.raw";
        reports_.recording = capture_path_;
        use_config("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + capture_path_ +
                   "\"\n  format \"raw\"\n}\n");
    }
    void TearDown() override {
        unsetenv("ALSA_CONFIG_PATH");
        unlink(capture_path_.c_str());
        unlink((folder_ + "/asound.conf").c_str());
        rmdir(folder_.c_str());
    }
    void use_config(const std::string& text) {
        const std::string path = folder_ + "/asound.conf";
        std::ofstream(path) << text;
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    std::string captured() {
        std::ifstream file(capture_path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    HWAVEOUT open(DWORD rate = 48000) {
        const WAVEFORMATEX format = front_end_format(rate);
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(record_report),
                              reinterpret_cast<DWORD_PTR>(&reports_), OPEN_FLAGS),
                  static_cast<MMRESULT>(MMSYSERR_NOERROR));
        return device;
    }
    // Three buffers in one block, described as the front end describes them.
    void prepare_three(HWAVEOUT device) {
        for (size_t k = 0; k < 3; ++k) {
            buffers_[k].resize(BUFFER_BYTES);
            fill(buffers_[k], static_cast<int>(k));
            headers_[k] = WAVEHDR{};
            headers_[k].lpData = buffers_[k].data();
            headers_[k].dwBufferLength = BUFFER_BYTES;
            headers_[k].dwFlags = LOOP_FLAGS;
            headers_[k].dwLoops = 1;
            ASSERT_EQ(waveOutPrepareHeader(device, &headers_[k], sizeof(WAVEHDR)),
                      static_cast<MMRESULT>(MMSYSERR_NOERROR));
        }
    }
    void write(HWAVEOUT device, size_t k) {
        ASSERT_EQ(waveOutWrite(device, &headers_[k], sizeof(WAVEHDR)), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    }
    void shut(HWAVEOUT device) {
        EXPECT_EQ(waveOutReset(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
        for (WAVEHDR& header : headers_) {
            EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)),
                      static_cast<MMRESULT>(MMSYSERR_NOERROR));
        }
        EXPECT_EQ(waveOutClose(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    }
    std::string contents(std::initializer_list<size_t> order) {
        std::string expected;
        for (size_t k : order) expected.append(buffers_[k].data(), buffers_[k].size());
        return expected;
    }

    std::string folder_;
    std::string capture_path_;
    Reports reports_;
    std::array<std::vector<char>, 3> buffers_;
    std::array<WAVEHDR, 3> headers_{};
};

class WaveOutStream : public WaveOut, public ::testing::WithParamInterface<DWORD> {};

// The front end's stream: the callback only signals; another thread refills the buffer that came
// back and writes it again, three rounds of the three buffers, then the stream is shut.
TEST_P(WaveOutStream, PlaysThreeBuffersInRotationInTheOrderWritten) {
    constexpr int REFILLS = 9;
    const HWAVEOUT device = open(GetParam());
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    std::string expected = contents({0, 1, 2});
    for (size_t k = 0; k < 3; ++k) write(device, k);

    std::thread refiller([&] {
        for (int refill = 0; refill < REFILLS; ++refill) {
            const size_t k = static_cast<size_t>(refill % 3);
            ASSERT_TRUE(reports_.wait_for(WOM_DONE, static_cast<size_t>(refill) + 1));
            fill(buffers_[k], 3 + refill);
            expected += contents({k});
            write(device, k);
        }
    });
    refiller.join();
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3 + REFILLS));
    shut(device);

    std::vector<WAVEHDR*> order;
    for (int i = 0; i < 3 + REFILLS; ++i) order.push_back(&headers_[static_cast<size_t>(i % 3)]);
    EXPECT_EQ(reports_.done_headers(), order);
    ASSERT_EQ(reports_.list.front().message, static_cast<UINT>(WOM_OPEN));
    EXPECT_EQ(reports_.list.back().message, static_cast<UINT>(WOM_CLOSE));
    EXPECT_EQ(reports_.count(WOM_OPEN), 1u);
    EXPECT_EQ(reports_.count(WOM_CLOSE), 1u);
    for (const Report& report : reports_.list) {
        if (report.message == WOM_DONE) {
            EXPECT_NE(report.thread, std::this_thread::get_id());
        }
    }
    const std::string played = captured();
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected) << "the frames played differ from the frames written";
}

INSTANTIATE_TEST_SUITE_P(Rates, WaveOutStream, ::testing::Values(48000, 24000));

TEST_F(WaveOut, PauseHoldsTheBuffersUntilRestart) {
    const HWAVEOUT device = open();
    prepare_three(device);
    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    for (size_t k = 0; k < 3; ++k) write(device, k);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reports_.count(WOM_DONE), 0u);
    for (const WAVEHDR& header : headers_) EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_INQUEUE);
    EXPECT_EQ(captured().size(), 0u);

    ASSERT_EQ(waveOutRestart(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    EXPECT_EQ(reports_.done_headers(), (std::vector<WAVEHDR*>{&headers_[0], &headers_[1], &headers_[2]}));
    shut(device);
    EXPECT_TRUE(captured() == contents({0, 1, 2}));
}

TEST_F(WaveOut, ResetReturnsEveryQueuedBufferDone) {
    const HWAVEOUT device = open();
    prepare_three(device);
    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_EQ(waveOutReset(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    for (const WAVEHDR& header : headers_) {
        EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    EXPECT_EQ(reports_.done_headers(), (std::vector<WAVEHDR*>{&headers_[0], &headers_[1], &headers_[2]}));
    shut(device);
    EXPECT_EQ(reports_.count(WOM_DONE), 3u);
    EXPECT_EQ(captured().size(), 0u);
}

TEST_F(WaveOut, HeaderFlagsFollowPrepareWriteDoneAndUnprepare) {
    const HWAVEOUT device = open();
    prepare_three(device);
    WAVEHDR& header = headers_[0];
    EXPECT_EQ(header.dwFlags, LOOP_FLAGS | WHDR_PREPARED);
    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    write(device, 0);
    EXPECT_EQ(header.dwFlags, LOOP_FLAGS | WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutRestart(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 1));
    EXPECT_EQ(header.dwFlags, LOOP_FLAGS | WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(header.dwFlags, LOOP_FLAGS | WHDR_DONE);
    EXPECT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    shut(device);
}

// While the layer's thread is inside the callback, the other thread's calls go through: the
// callback here waits until they have returned.
TEST_F(WaveOut, CallsFromAnotherThreadDoNotWaitForTheCallback) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool in_callback = false;
        bool released = false;
    } gate;
    const auto blocking_callback = [](HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        auto* gate = reinterpret_cast<Gate*>(instance);
        if (message != WOM_DONE) return;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->in_callback = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->released; });
    };
    const WAVEFORMATEX format = front_end_format(48000);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(
                  &device, WAVE_MAPPER, &format,
                  reinterpret_cast<DWORD_PTR>(
                      static_cast<void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(blocking_callback)),
                  reinterpret_cast<DWORD_PTR>(&gate), OPEN_FLAGS),
              static_cast<MMRESULT>(MMSYSERR_NOERROR));
    prepare_three(device);
    write(device, 0);
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, REPORT_TIMEOUT, [&] { return gate.in_callback; }));
    }
    auto calls = std::async(std::launch::async, [&] {
        return waveOutWrite(device, &headers_[1], sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
               waveOutWrite(device, &headers_[2], sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
               waveOutReset(device) == MMSYSERR_NOERROR;
    });
    const bool returned = calls.wait_for(REPORT_TIMEOUT) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(returned) << "a call waited for the callback to return";
    EXPECT_TRUE(calls.get());
    for (const WAVEHDR& header : headers_) EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    shut(device);
}

// A device that plays in real time, as a sound card does, and records what it has played.
class PacedWaveOut : public WaveOut {
  protected:
    void SetUp() override {
        WaveOut::SetUp();
        use_paced_device(true);
    }
    void use_paced_device(bool can_pause) {
        use_config("pcm_type.paced_capture { lib \"" PACED_PCM_PLUGIN "\" }\npcm.!default { type paced_capture file \"" +
                   capture_path_ + "\" pause " + (can_pause ? "true" : "false") + " }\n");
    }
    long long recorded_bytes() {
        struct stat recording;
        return stat(capture_path_.c_str(), &recording) == 0 ? recording.st_size : 0;
    }
};

TEST_F(PacedWaveOut, BufferIsReportedDoneOnlyOnceItHasBeenPlayed) {
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    shut(device);
    long long buffers_reported = 0;
    for (const Report& report : reports_.list) {
        if (report.message != WOM_DONE) continue;
        ++buffers_reported;
        EXPECT_GE(report.played_bytes, buffers_reported * BUFFER_BYTES) << "buffer " << buffers_reported - 1;
    }
    EXPECT_TRUE(captured() == contents({0, 1, 2}));
}

// How many frames the recording repeats of the written stream: 0 when it is the same, -1 when it
// differs otherwise (frames lost, or more than `most` frames repeated).
long repeated_frames(const std::string& recorded, const std::string& written, long most) {
    if (recorded == written) return 0;
    size_t first_difference = 0;
    while (first_difference < std::min(recorded.size(), written.size()) &&
           recorded[first_difference] == written[first_difference]) {
        ++first_difference;
    }
    first_difference -= first_difference % 4;
    for (long frames = 1; frames <= most; ++frames) {
        const size_t back = static_cast<size_t>(frames) * 4;
        if (back <= first_difference && recorded.size() == written.size() + back &&
            recorded.compare(first_difference, std::string::npos, written, first_difference - back) == 0) {
            return frames;
        }
    }
    return -1;
}

class PacedWaveOutPause : public PacedWaveOut, public ::testing::WithParamInterface<bool> {};

// A device that can pause holds its place exactly. One that cannot is stopped and given the
// unplayed frames again on restart: nothing is lost, and at most the few frames it played while
// it was being stopped come twice.
TEST_P(PacedWaveOutPause, PauseInTheMiddleLosesNothing) {
    const bool device_can_pause = GetParam();
    use_paced_device(device_can_pause);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the second buffer
    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    // The device's thread takes the pause to ALSA on its next turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t done_when_paused = reports_.count(WOM_DONE);
    const long long recorded_when_paused = recorded_bytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reports_.count(WOM_DONE), done_when_paused);
    EXPECT_EQ(recorded_bytes(), recorded_when_paused);
    EXPECT_LT(recorded_when_paused, 3LL * BUFFER_BYTES);

    ASSERT_EQ(waveOutRestart(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    shut(device);
    EXPECT_EQ(reports_.done_headers(), (std::vector<WAVEHDR*>{&headers_[0], &headers_[1], &headers_[2]}));
    const long repeats = repeated_frames(captured(), contents({0, 1, 2}), 48);  // at most 1 ms
    if (device_can_pause) {
        EXPECT_EQ(repeats, 0);
    } else {
        EXPECT_GE(repeats, 0) << "frames were lost or repeated too long across the pause";
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, PacedWaveOutPause, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "pausing" : "stopping");
                         });

// The three results of the open that the front end reports, where a configuration can bring
// them about, and the formats the layer refuses itself.
struct OpenCase {
    const char* name;
    const char* config;  // the default PCM; null: the capturing one
    UINT device_id;
    WAVEFORMATEX format;
    MMRESULT expected;
};

WAVEFORMATEX with_tag(WORD tag) {
    WAVEFORMATEX format = front_end_format(48000);
    format.wFormatTag = tag;
    return format;
}

WAVEFORMATEX with_bits(WORD bits) {
    WAVEFORMATEX format = front_end_format(48000);
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(2 * bits / 8);
    return format;
}

WAVEFORMATEX with_block_align(WORD align) {
    WAVEFORMATEX format = front_end_format(48000);
    format.nBlockAlign = align;
    return format;
}

void PrintTo(const OpenCase& open_case, std::ostream* out) { *out << open_case.name; }

class WaveOutOpen : public WaveOut, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(WaveOutOpen, AnswersWithTheResultOfWindows) {
    const OpenCase& open_case = GetParam();
    if (open_case.config != nullptr) {
        std::string config = open_case.config;
        const std::string plugin_marker = "@BUSY_PLUGIN@";
        if (const size_t at = config.find(plugin_marker); at != std::string::npos) {
            config.replace(at, plugin_marker.size(), BUSY_PCM_PLUGIN);
        }
        use_config(config);
    }
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, open_case.device_id, &open_case.format, reinterpret_cast<DWORD_PTR>(record_report),
                          reinterpret_cast<DWORD_PTR>(&reports_), OPEN_FLAGS),
              open_case.expected);
    if (open_case.expected == MMSYSERR_NOERROR) {
        EXPECT_NE(device, nullptr);
        EXPECT_EQ(waveOutClose(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    } else {
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(reports_.list.size(), 0u);
    }
}

constexpr char NO_CARD[] = "pcm.!default { type hw card 7 }\n";
constexpr char BUSY_CARD[] = "pcm_type.busy { lib \"@BUSY_PLUGIN@\" }\npcm.!default { type busy }\n";
// A device that takes 44,100 frames per second only.
constexpr char ONLY_44100[] = "pcm.!default { type plug slave { pcm { type null } rate 44100 } }\n";

INSTANTIATE_TEST_SUITE_P(
    Results, WaveOutOpen,
    ::testing::Values(OpenCase{"no_device", NO_CARD, WAVE_MAPPER, front_end_format(48000), MMSYSERR_BADDEVICEID},
                      OpenCase{"no_such_id", nullptr, 5, front_end_format(48000), MMSYSERR_BADDEVICEID},
                      OpenCase{"busy", BUSY_CARD, WAVE_MAPPER, front_end_format(48000), MMSYSERR_ALLOCATED},
                      OpenCase{"rate_not_resampled", ONLY_44100, WAVE_MAPPER, front_end_format(48000),
                               WAVERR_BADFORMAT},
                      OpenCase{"rate_taken", ONLY_44100, WAVE_MAPPER, front_end_format(44100), MMSYSERR_NOERROR},
                      OpenCase{"unknown_tag", nullptr, WAVE_MAPPER, with_tag(0x1234), WAVERR_BADFORMAT},
                      OpenCase{"odd_sample_size", nullptr, WAVE_MAPPER, with_bits(12), WAVERR_BADFORMAT},
                      OpenCase{"inconsistent_block", nullptr, WAVE_MAPPER, with_block_align(2), WAVERR_BADFORMAT},
                      OpenCase{"front_end_format", nullptr, WAVE_MAPPER, front_end_format(48000), MMSYSERR_NOERROR}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
