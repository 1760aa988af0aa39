// SPDX-License-Identifier: MIT
// Wave output as the front end uses it, against ALSA configurations that each test writes: the
// default device is a file plugin over the null device, which records exactly the frames played
// and plays them without waiting, so these tests check what was played and reported, never when.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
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
constexpr auto REPORT_TIMEOUT = std::chrono::milliseconds(5000);

struct Report {
    UINT message;
    WAVEHDR* header;
    std::thread::id thread;
    long long played_bytes;  // size of the recording when the report came
    std::chrono::steady_clock::time_point at;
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
    bool wait_for(UINT message, size_t wanted, std::chrono::milliseconds limit = REPORT_TIMEOUT) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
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
        reports->list.push_back(Report{message, reinterpret_cast<WAVEHDR*>(parameter1), std::this_thread::get_id(),
                                       played_bytes, std::chrono::steady_clock::now()});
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
    // `options`: more fields of the device, such as the one format it takes.
    void use_paced_device(bool can_pause, const std::string& options = "") {
        use_config("pcm_type.paced_capture { lib \"" PACED_PCM_PLUGIN
                   "\" }\npcm.!default { type paced_capture file \"" +
                   capture_path_ + "\" pause " + (can_pause ? "true" : "false") + " " + options + " }\n");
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

// A device that takes one format only, where the stream's is another: it is played all the same,
// converted on the way, at the device's pace and at its own pitch.
struct ConvertingCase {
    const char* name;
    const char* device_format;  // the paced device's options
    DWORD stream_rate;
    unsigned device_rate;
    unsigned device_channels;
    unsigned device_sample_bytes;
    long device_frames;  // that the three buffers of the stream make
};

void PrintTo(const ConvertingCase& converting_case, std::ostream* out) { *out << converting_case.name; }

constexpr double TONE_HZ = 1000;

// A steady tone, the same on both sides, from the stream's frame `first` on.
void fill_tone(std::vector<char>& buffer, long first, DWORD rate) {
    for (size_t frame = 0; frame < buffer.size() / 4; ++frame) {
        const double phase = 2 * 3.14159265358979 * TONE_HZ * double(first + long(frame)) / rate;
        const auto sample = static_cast<int16_t>(std::lround(12000 * std::sin(phase)));
        std::memcpy(&buffer[4 * frame], &sample, 2);
        std::memcpy(&buffer[4 * frame + 2], &sample, 2);
    }
}

// The first channel of a recording of signed 16- or 32-bit samples.
std::vector<long> first_channel(const std::string& recording, unsigned channels, unsigned sample_bytes) {
    std::vector<long> samples;
    for (size_t at = 0; at + channels * sample_bytes <= recording.size(); at += channels * sample_bytes) {
        if (sample_bytes == 4) {
            int32_t sample;
            std::memcpy(&sample, &recording[at], 4);
            samples.push_back(sample);
        } else {
            int16_t sample;
            std::memcpy(&sample, &recording[at], 2);
            samples.push_back(sample);
        }
    }
    return samples;
}

// The frequency of a steady tone from its upward zero crossings. A crossing counts only after the
// wave has been below a quarter of its peak, so the ripple of a converter's filter does not.
double tone_frequency(const std::vector<long>& samples, unsigned rate) {
    long peak = 0;
    for (long sample : samples) peak = std::max(peak, std::labs(sample));
    long crossings = 0;
    size_t first = 0, last = 0;
    bool was_low = false;
    for (size_t i = 1; i < samples.size(); ++i) {
        was_low = was_low || samples[i] < -peak / 4;
        if (was_low && samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
            was_low = false;
        }
    }
    return crossings < 2 ? 0 : double(crossings - 1) * rate / double(last - first);
}

class PacedWaveOutConverting : public PacedWaveOut, public ::testing::WithParamInterface<ConvertingCase> {};

TEST_P(PacedWaveOutConverting, PlaysAtTheDevicesRateAndFormat) {
    const ConvertingCase& converting = GetParam();
    use_paced_device(true, converting.device_format);
    const HWAVEOUT device = open(converting.stream_rate);
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) fill_tone(buffers_[k], long(k) * 9600, converting.stream_rate);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    shut(device);

    const long long device_buffer_bytes =
        converting.device_frames / 3 * converting.device_channels * converting.device_sample_bytes;
    long long buffers_reported = 0;
    for (const Report& report : reports_.list) {
        if (report.message != WOM_DONE) continue;
        ++buffers_reported;
        EXPECT_GE(report.played_bytes, buffers_reported * device_buffer_bytes) << "buffer " << buffers_reported - 1;
    }
    const std::vector<long> samples =
        first_channel(captured(), converting.device_channels, converting.device_sample_bytes);
    EXPECT_EQ(long(samples.size()), converting.device_frames);
    EXPECT_NEAR(tone_frequency(samples, converting.device_rate), TONE_HZ, TONE_HZ / 100);
}

INSTANTIATE_TEST_SUITE_P(Devices, PacedWaveOutConverting,
                         ::testing::Values(ConvertingCase{"rate_48000_only", "rate 48000", 24000, 48000, 2, 2, 57600},
                                           ConvertingCase{"rate_44100_only", "rate 44100", 48000, 44100, 2, 2, 26460},
                                           ConvertingCase{"s32_only", "format S32_LE", 48000, 48000, 2, 4, 28800},
                                           ConvertingCase{"mono_only", "channels 1", 24000, 24000, 1, 2, 28800}),
                         [](const ::testing::TestParamInfo<ConvertingCase>& info) {
                             return std::string(info.param.name);
                         });

// The sample format is converted without changing a value: a 32-bit device gets each 16-bit sample
// 2^16 times larger.
TEST_F(PacedWaveOut, SamplesReachA32BitDeviceUnchanged) {
    use_paced_device(true, "format S32_LE");
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    shut(device);
    const std::string played = captured();
    const std::string written = contents({0, 1, 2});
    ASSERT_EQ(played.size(), 2 * written.size());
    for (size_t sample = 0; sample < written.size() / 2; ++sample) {
        int16_t sent;
        int32_t heard;
        std::memcpy(&sent, &written[2 * sample], 2);
        std::memcpy(&heard, &played[4 * sample], 4);
        ASSERT_EQ(heard, sent * 65536) << "sample " << sample;
    }
}

// A device that is lost while it plays (a card pulled out, a sound server ended) and can be opened
// again some seconds later. The buffers go on coming back at their playing pace, silently, and
// once the device is back the sound goes on from where the stream has got to by then. The device
// once back may first play a little silence, with which the new stream starts.
class PacedWaveOutLoss : public PacedWaveOut {
  protected:
    static constexpr long LOST_AFTER_FRAMES = 24000;  // half a second in
    using Clock = std::chrono::steady_clock;

    void TearDown() override {
        unlink(outage_log().c_str());
        PacedWaveOut::TearDown();
    }
    std::string outage_log() const { return folder_ + "/outage.log"; }
    // Lost for `seconds`; an open once it is back takes `open_delay` seconds, and `more` are more
    // fields of the device.
    void use_device_lost_for(double seconds, double open_delay = 0, const std::string& more = "") {
        use_paced_device(true, "fail_after " + std::to_string(LOST_AFTER_FRAMES) + " outage \"" + outage_log() +
                                   "\" down_for " + std::to_string(seconds) + " open_delay " +
                                   std::to_string(open_delay) + " " + more);
    }
    // The events of these names, in the order logged.
    std::vector<std::pair<std::string, Clock::time_point>> events_named(const std::set<std::string>& names) const {
        std::vector<std::pair<std::string, Clock::time_point>> chosen;
        for (const auto& event : outage_events()) {
            if (names.count(event.first)) chosen.push_back(event);
        }
        return chosen;
    }
    // When the first WOM_DONE after `after` came.
    Clock::time_point first_report_after(Clock::time_point after) {
        std::lock_guard<std::mutex> lock(reports_.mutex);
        for (const Report& report : reports_.list) {
            if (report.message == WOM_DONE && report.at > after) return report.at;
        }
        return Clock::time_point::max();
    }
    std::vector<Clock::time_point> report_times() {
        std::lock_guard<std::mutex> lock(reports_.mutex);
        std::vector<Clock::time_point> times;
        for (const Report& report : reports_.list) {
            if (report.message == WOM_DONE) times.push_back(report.at);
        }
        return times;
    }
    // How many buffers came back between `from` and `to`.
    size_t reports_between(Clock::time_point from, Clock::time_point to) {
        size_t reports = 0;
        for (const Clock::time_point at : report_times()) reports += at > from && at < to;
        return reports;
    }
    // Plays numbered buffers on a device that is lost, until it has been started three times
    // (the first open, the stand-in's, the one back) and half a second of sound after the
    // loss has been recorded; then closes it.
    void play_until_back() {
        const HWAVEOUT device = open();
        ASSERT_NE(device, nullptr);
        prepare_three(device);
        NumberedStream stream(*this, device);
        ASSERT_TRUE(wait_until([&] { return logged("started", 3); }, std::chrono::seconds(20)));
        ASSERT_TRUE(wait_until([&] { return recorded_bytes() >= (LOST_AFTER_FRAMES + 24000) * 4; },
                               std::chrono::seconds(10)));
        stream.stop();
        shut(device);
    }
    // When each event of the outage log happened, in the order logged.
    std::vector<std::pair<std::string, Clock::time_point>> outage_events() const {
        std::vector<std::pair<std::string, Clock::time_point>> events;
        std::ifstream log(outage_log());
        std::string event;
        double seconds;
        while (log >> event >> seconds) {
            events.emplace_back(
                event,
                Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
        }
        return events;
    }
    bool logged(const std::string& wanted, size_t after = 0) const {
        const auto events = outage_events();
        for (size_t i = after; i < events.size(); ++i) {
            if (events[i].first == wanted) return true;
        }
        return false;
    }
    // Waits until `done` holds, looking every few milliseconds.
    template <typename Condition>
    bool wait_until(Condition done, std::chrono::seconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // As the front end streams, on a thread of its own from construction to stop() or destruction:
    // each buffer that comes back is refilled with the stream's next frames, numbered, and written
    // again.
    class NumberedStream {
      public:
        NumberedStream(PacedWaveOutLoss& test, HWAVEOUT device)
            : thread_([&test, device, this] { test.stream_numbered_frames(device, stop_, written_); }) {}
        ~NumberedStream() { stop(); }
        // Stops writing; returns how many buffers were written.
        size_t stop() {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
            return written_;
        }

      private:
        std::atomic<bool> stop_{false};
        std::atomic<size_t> written_{0};
        std::thread thread_;
    };

    void stream_numbered_frames(HWAVEOUT device, const std::atomic<bool>& stop, std::atomic<size_t>& written) {
        for (size_t k = 0; k < 3; ++k) fill_numbered(buffers_[k], uint32_t(k * 9600));
        for (size_t k = 0; k < 3; ++k) write(device, k);
        written = 3;
        for (size_t refill = 0; !stop; ++refill) {
            while (!stop && !reports_.wait_for(WOM_DONE, refill + 1, std::chrono::milliseconds(10))) {
            }
            if (stop) break;
            const size_t k = refill % 3;
            fill_numbered(buffers_[k], uint32_t((3 + refill) * 9600));
            write(device, k);
            ++written;
        }
    }
    // Every frame says where it is in the stream: its number, the low half left.
    static void fill_numbered(std::vector<char>& buffer, uint32_t first_frame) {
        for (size_t frame = 0; frame < buffer.size() / 4; ++frame) {
            const uint32_t number = first_frame + uint32_t(frame);
            std::memcpy(&buffer[4 * frame], &number, 4);
        }
    }
    std::vector<uint32_t> numbers_heard() {
        const std::string played = captured();
        std::vector<uint32_t> numbers(played.size() / 4);
        std::memcpy(numbers.data(), played.data(), numbers.size() * 4);
        return numbers;
    }
    // The silent frames heard after the loss: every frame of the stream after it has a number.
    static size_t silence_after_loss(const std::vector<uint32_t>& heard) {
        size_t frame = LOST_AFTER_FRAMES;
        while (frame < heard.size() && heard[frame] == 0) ++frame;
        return frame - LOST_AFTER_FRAMES;
    }
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// How far the stream is from where the time passed puts it once the device is back: the frames
// played silently against the time from the loss to the first frame of the stream played on the
// new stream, which comes after `silence_seconds` of silence from its start. What the lost device
// still held was not heard and plays again silently, so it does not count.
double drift_seconds(double silent_seconds, double silence_seconds,
                     const std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>& events) {
    std::chrono::steady_clock::time_point lost{}, started{};
    for (const auto& [event, at] : events) {
        if (event == "lost") lost = at;
        if (event == "opened") started = {};
        if (event == "started" && started == std::chrono::steady_clock::time_point{}) started = at;
    }
    return silent_seconds - seconds_between(lost, started) - silence_seconds;
}

constexpr double MOST_DRIFT_SECONDS = 0.040;
// The silence that the device plays once it is back before the stream is heard again.
constexpr double MOST_SILENCE_SECONDS = 0.1;

TEST_F(PacedWaveOutLoss, BuffersComeBackAtTheirPaceUntilTheDeviceIsBack) {
    constexpr double DOWN_SECONDS = 2.5;
    use_device_lost_for(DOWN_SECONDS);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    NumberedStream stream(*this, device);

    ASSERT_TRUE(wait_until([&] { return logged("lost"); }, std::chrono::seconds(10)));
    // Over the outage, after the turn to the stand-in and before the device is back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu_before = cpu_seconds();
    const Clock::time_point outage_measured_from = Clock::now();
    size_t reports_before = reports_.count(WOM_DONE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double outage_cpu = cpu_seconds() - cpu_before;
    const double outage_wall = seconds_between(outage_measured_from, Clock::now());
    const size_t outage_reports = reports_.count(WOM_DONE) - reports_before;
    // Back, and a second of sound after it.
    ASSERT_TRUE(wait_until([&] { return logged("opened", 2); }, std::chrono::seconds(10)));
    ASSERT_TRUE(
        wait_until([&] { return recorded_bytes() >= (LOST_AFTER_FRAMES + 48000) * 4; }, std::chrono::seconds(10)));
    stream.stop();
    shut(device);

    EXPECT_LT(outage_cpu, 0.05 * outage_wall) << outage_cpu << " s of CPU in " << outage_wall << " s";
    // Two seconds of 200 ms buffers.
    EXPECT_GE(outage_reports, 8u);
    EXPECT_LE(outage_reports, 11u);

    // Tried again at most once a second, and back within about a second of the device.
    const auto events = events_named({"opened", "lost", "refused"});
    ASSERT_GE(events.size(), 3u);
    ASSERT_EQ(events[0].first, "opened");
    ASSERT_EQ(events[1].first, "lost");
    const Clock::time_point lost = events[1].second;
    Clock::time_point last_try = lost;
    for (size_t i = 2; i < events.size(); ++i) {
        EXPECT_GE(seconds_between(last_try, events[i].second), 0.99) << events[i].first << " " << i;
        last_try = events[i].second;
    }
    EXPECT_EQ(events.back().first, "opened");
    const double back_after = seconds_between(lost, events.back().second);
    EXPECT_GE(back_after, DOWN_SECONDS);
    EXPECT_LE(back_after, DOWN_SECONDS + 1.5);

    // What was heard: the stream up to the loss, then the stream from where it had got to when the
    // device was back.
    const std::vector<uint32_t> heard = numbers_heard();
    ASSERT_GT(heard.size(), size_t(LOST_AFTER_FRAMES));
    for (size_t frame = 0; frame < size_t(LOST_AFTER_FRAMES); ++frame) {
        ASSERT_EQ(heard[frame], frame) << "before the loss";
    }
    const size_t back = LOST_AFTER_FRAMES + silence_after_loss(heard);
    ASSERT_LT(back, heard.size());
    const uint32_t resumed_at = heard[back];
    for (size_t frame = back; frame < heard.size(); ++frame) {
        ASSERT_EQ(heard[frame], resumed_at + (frame - back)) << "after the return, frame " << frame;
    }
    const double silence_seconds = double(back - LOST_AFTER_FRAMES) / 48000;
    EXPECT_LE(silence_seconds, MOST_SILENCE_SECONDS);
    const double silent_seconds = double(resumed_at - LOST_AFTER_FRAMES) / 48000;
    const double drift = drift_seconds(silent_seconds, silence_seconds, outage_events());
    std::printf("over the outage of %.3f s the stream drifted by %+.1f ms\n", back_after, drift * 1000);
    EXPECT_LT(std::abs(drift), MOST_DRIFT_SECONDS) << "silent for " << silent_seconds << " s";
}

// A device that takes its time to open again, as a sound server's client that connects anew:
// the silent stand-in keeps the pace meanwhile, so the buffers go on coming back one playing time
// after another during the open, and the stream does not drift.
TEST_F(PacedWaveOutLoss, ASlowReopenHoldsUpNothing) {
    constexpr double OPEN_DELAY_SECONDS = 1.9;
    use_device_lost_for(1.0, OPEN_DELAY_SECONDS);
    ASSERT_NO_FATAL_FAILURE(play_until_back());

    const auto opening = events_named({"opening", "opened"});
    ASSERT_EQ(opening.size(), 3u);
    ASSERT_EQ(opening[1].first, "opening");
    // 1.9 seconds of 200 ms buffers, some of them late on a busy machine; a device thread that
    // waited for the open would report none.
    EXPECT_GE(reports_between(opening[1].second, opening[2].second), 5u);

    const std::vector<uint32_t> heard = numbers_heard();
    const size_t back = LOST_AFTER_FRAMES + silence_after_loss(heard);
    ASSERT_LT(back, heard.size());
    const double silent_seconds = double(heard[back] - LOST_AFTER_FRAMES) / 48000;
    const double drift = drift_seconds(silent_seconds, double(back - LOST_AFTER_FRAMES) / 48000, outage_events());
    std::printf("with an open of %.1f s the stream drifted by %+.1f ms over the outage\n", OPEN_DELAY_SECONDS,
                drift * 1000);
    EXPECT_LT(std::abs(drift), MOST_DRIFT_SECONDS) << "silent for " << silent_seconds << " s";
}

// A device that once back plays a new stream only some time after its start, as a sound server
// that first plays out what it had mixed ahead, its client guessing meanwhile that the stream plays:
// the stand-in keeps the pace until the device plays, so the buffers go on coming back meanwhile,
// and the stream is heard at once then, where the time passed puts it.
TEST_F(PacedWaveOutLoss, ADeviceThatPlaysLateOnceBackHoldsUpNothing) {
    constexpr double START_LATENCY_SECONDS = 1.5;
    use_device_lost_for(1.0, 0, "client_delay true start_latency " + std::to_string(START_LATENCY_SECONDS));
    ASSERT_NO_FATAL_FAILURE(play_until_back());

    const auto back = events_named({"opened", "started"});
    ASSERT_EQ(back.size(), 4u);
    ASSERT_EQ(back[2].first, "opened");
    // 1.5 seconds of 200 ms buffers, some of them late on a busy machine.
    EXPECT_GE(reports_between(back[2].second, back[3].second), 4u);

    const std::vector<uint32_t> heard = numbers_heard();
    const size_t silence = silence_after_loss(heard);
    ASSERT_LT(LOST_AFTER_FRAMES + silence, heard.size());
    const double silence_seconds = double(silence) / 48000;
    EXPECT_LE(silence_seconds, MOST_SILENCE_SECONDS);
    const double silent_seconds = double(heard[LOST_AFTER_FRAMES + silence] - LOST_AFTER_FRAMES) / 48000;
    const double drift = drift_seconds(silent_seconds, silence_seconds, outage_events());
    std::printf(
        "with a device that plays %.1f s after its start the stream drifted by %+.1f ms, and was heard "
        "%.3f s after the device played\n",
        START_LATENCY_SECONDS, drift * 1000, silence_seconds);
    EXPECT_LT(std::abs(drift), MOST_DRIFT_SECONDS) << "silent for " << silent_seconds << " s";
}

// The device's thread is woken as soon as the device is open again, and starts it: here nothing
// is queued by then, so nothing else would wake it.
TEST_F(PacedWaveOutLoss, AReopenedDeviceIsStartedAtOnce) {
    use_device_lost_for(0.5, 1.5);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    // Played until the device is being opened again; then every buffer comes back before the open
    // ends.
    NumberedStream stream(*this, device);
    ASSERT_TRUE(wait_until([&] { return logged("opening"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, stream.stop()));
    ASSERT_FALSE(logged("opened", 2)) << "the open ended before the queue ran dry";
    ASSERT_TRUE(wait_until([&] { return logged("opened", 2); }, std::chrono::seconds(10)));
    EXPECT_TRUE(wait_until([&] { return logged("started", 2); }, std::chrono::seconds(10)))
        << "the device open again was not started";
    shut(device);
}

// With the queue run dry during an outage, a buffer written a second later comes back after its
// own playing time: the stand-in does not play ahead over the time it had nothing.
TEST_F(PacedWaveOutLoss, ABufferWrittenAfterTheQueueRanDryTakesItsPlayingTime) {
    use_device_lost_for(60);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(wait_until([&] { return logged("lost"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point written = Clock::now();
    write(device, 0);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 4)) << "the buffer never came back";
    const double took = seconds_between(written, first_report_after(written));
    shut(device);
    // 9,600 frames at 48,000 a second.
    EXPECT_GE(took, 0.19);
}

// A pause of a second during an outage with three buffers queued: paused time counts as nothing
// played, so after the restart they come back one playing time apart, not at once.
TEST_F(PacedWaveOutLoss, PausedTimeDuringAnOutageIsNotPlayed) {
    use_device_lost_for(60);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    for (size_t k = 0; k < 3; ++k) write(device, k);
    ASSERT_TRUE(wait_until([&] { return logged("lost"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 3));
    for (size_t k = 0; k < 3; ++k) write(device, k);
    const Clock::time_point written = Clock::now();
    // Long enough for the device's thread to hand all three to the stand-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    const Clock::time_point paused = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point restarted = Clock::now();
    ASSERT_EQ(waveOutRestart(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, 6));
    const std::vector<Clock::time_point> times = report_times();
    shut(device);
    ASSERT_EQ(times.size(), 6u);
    // Buffer k comes back (k + 1) playing times after the restart, less what played before the
    // pause; later on a busy machine, never sooner.
    const double played_before = seconds_between(written, paused);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_GE(seconds_between(restarted, times[3 + k]) + played_before, 0.2 * double(k + 1) - 0.01) << k;
    }
}

// While the device is lost, pause still holds the buffers, restart lets them go on, and reset and
// close take them all back at once.
TEST_F(PacedWaveOutLoss, PauseResetAndCloseWhileTheDeviceIsLost) {
    use_device_lost_for(60);
    const HWAVEOUT device = open();
    ASSERT_NE(device, nullptr);
    prepare_three(device);
    NumberedStream stream(*this, device);
    ASSERT_TRUE(wait_until([&] { return logged("lost"); }, std::chrono::seconds(10)));
    const size_t done_at_loss = reports_.count(WOM_DONE);
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, done_at_loss + 2));

    ASSERT_EQ(waveOutPause(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t done_when_paused = reports_.count(WOM_DONE);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(reports_.count(WOM_DONE), done_when_paused);
    ASSERT_EQ(waveOutRestart(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    ASSERT_TRUE(reports_.wait_for(WOM_DONE, done_when_paused + 2));

    stream.stop();
    const Clock::time_point shutting = Clock::now();
    shut(device);
    EXPECT_LT(seconds_between(shutting, Clock::now()), 1.0);
    for (const WAVEHDR& header : headers_) EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(reports_.list.back().message, static_cast<UINT>(WOM_CLOSE));
}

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
// A device that takes compressed frames only, as a digital output can be set up: nothing converts
// into them.
constexpr char ONLY_MPEG[] = "pcm.!default { type plug slave { pcm { type null } format MPEG } }\n";

INSTANTIATE_TEST_SUITE_P(
    Results, WaveOutOpen,
    ::testing::Values(OpenCase{"no_device", NO_CARD, WAVE_MAPPER, front_end_format(48000), MMSYSERR_BADDEVICEID},
                      OpenCase{"no_such_id", nullptr, 5, front_end_format(48000), MMSYSERR_BADDEVICEID},
                      OpenCase{"busy", BUSY_CARD, WAVE_MAPPER, front_end_format(48000), MMSYSERR_ALLOCATED},
                      OpenCase{"rate_resampled", ONLY_44100, WAVE_MAPPER, front_end_format(48000), MMSYSERR_NOERROR},
                      OpenCase{"nothing_converts_to_it", ONLY_MPEG, WAVE_MAPPER, front_end_format(48000),
                               WAVERR_BADFORMAT},
                      OpenCase{"rate_taken", ONLY_44100, WAVE_MAPPER, front_end_format(44100), MMSYSERR_NOERROR},
                      OpenCase{"unknown_tag", nullptr, WAVE_MAPPER, with_tag(0x1234), WAVERR_BADFORMAT},
                      OpenCase{"odd_sample_size", nullptr, WAVE_MAPPER, with_bits(12), WAVERR_BADFORMAT},
                      OpenCase{"inconsistent_block", nullptr, WAVE_MAPPER, with_block_align(2), WAVERR_BADFORMAT},
                      OpenCase{"front_end_format", nullptr, WAVE_MAPPER, front_end_format(48000), MMSYSERR_NOERROR}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
