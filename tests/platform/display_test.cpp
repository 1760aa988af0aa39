// SPDX-License-Identifier: MIT
// The X display: a connection that breaks under a window and a playing wave device ends the
// process with status 1 and one line on standard error, after the device was closed; with no
// display at all, creating a window fails with a line that names the display. Each runs in a
// process of its own (a death test), since the layer opens its connection once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "win32_api.h"
#include "window_thread.h"
#include "x_test_display.h"

namespace {

using platform_test::WindowThread;
using platform_test::XObserver;

constexpr char CLASS_NAME[] = "display test";
constexpr DWORD BUFFER_BYTES = 38400;
constexpr int BUFFER_COUNT = 3;

// A folder that the parent makes and its death test's child, which runs the test again from its
// start, finds through the environment.
std::string shared_folder(const char* variable) {
    if (const char* inherited = getenv(variable)) return inherited;
    char made[] = "/tmp/platform_display_XXXXXX";
    if (mkdtemp(made) == nullptr) return "";
    setenv(variable, made, 1);
    return made;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A pattern for standard error that holds this one line and nothing else.
std::string only_line(const std::string& line) {
    std::string pattern = "^";
    for (char c : line) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    pattern += "\n$";
    return pattern;
}

// The callback of the device below: its WOM_CLOSE leaves a mark for the parent to find.
std::string close_mark;

void CALLBACK note_close(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message == WOM_CLOSE) std::ofstream(close_mark) << "closed";
}

TEST(DisplayLost, EndsTheProcessWithStatusOneOnceTheDeviceIsClosed) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    const std::string folder = shared_folder("PLATFORM_TEST_DISPLAY_LOST_FOLDER");
    ASSERT_FALSE(folder.empty());
    close_mark = folder + "/closed";
    const std::string display_name = getenv("DISPLAY");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string config = folder + "/asound.conf";
            std::ofstream(config) << "pcm_type.paced_capture { lib \"" PACED_PCM_PLUGIN
                                     "\" }\npcm.!default { type paced_capture file \""
                                  << folder << "/played.raw\" }\n";
            setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
            WindowThread window(CLASS_NAME, "display test");
            WAVEFORMATEX format{};
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = 2;
            format.nSamplesPerSec = 48000;
            format.nAvgBytesPerSec = 4 * 48000;
            format.nBlockAlign = 4;
            format.wBitsPerSample = 16;
            HWAVEOUT device = nullptr;
            if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(note_close), 0,
                            CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
                std::exit(2);
            }
            static std::vector<char> audio(BUFFER_COUNT * BUFFER_BYTES);
            static WAVEHDR headers[BUFFER_COUNT] = {};
            for (int buffer = 0; buffer < BUFFER_COUNT; ++buffer) {
                headers[buffer].lpData = audio.data() + buffer * BUFFER_BYTES;
                headers[buffer].dwBufferLength = BUFFER_BYTES;
                waveOutPrepareHeader(device, &headers[buffer], sizeof(WAVEHDR));
                waveOutWrite(device, &headers[buffer], sizeof(WAVEHDR));
            }
            // The server closes the layer's connection, as xkill does.
            XObserver observer;
            Display* killer = XOpenDisplay(nullptr);
            XKillClient(killer, observer.wait_for_class(CLASS_NAME));
            XSync(killer, False);
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), only_line("Lost the connection to the X display \"" + display_name + "\"."));
    EXPECT_EQ(read_file(close_mark), "closed");
    unsetenv("PLATFORM_TEST_DISPLAY_LOST_FOLDER");
    std::filesystem::remove_all(folder);
}

// A display that no server of this machine has.
std::string free_display() {
    for (int number = 1000;; ++number) {
        char socket[64], lock[64], name[16];
        std::snprintf(socket, sizeof socket, "/tmp/.X11-unix/X%d", number);
        std::snprintf(lock, sizeof lock, "/tmp/.X%d-lock", number);
        if (access(socket, F_OK) == 0 || access(lock, F_OK) == 0) continue;
        std::snprintf(name, sizeof name, ":%d", number);
        return name;
    }
}

TEST(DisplayMissing, CreatingAWindowFailsWithALineNamingTheDisplay) {
    const std::string name = free_display();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DISPLAY", name.c_str(), 1);
            WNDCLASSA window_class{};
            window_class.lpfnWndProc = DefWindowProcA;
            window_class.lpszClassName = "no display";
            RegisterClassA(&window_class);
            const HWND first = CreateWindowExA(0, "no display", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                               nullptr, nullptr, nullptr);
            const HWND second = CreateWindowExA(0, "no display", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                                nullptr, nullptr, nullptr);
            std::exit(first == nullptr && second == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), only_line("Cannot open the X display \"" + name + "\"."));
}

}  // namespace
