// SPDX-License-Identifier: MIT
// libmodplayer with nothing else: its version, one pass of the built-in module bit for
// bit as the renderer writes it (the digests of modrender48 -f raw, plain and with -i),
// whatever counts the calls ask for, and the refusal of what is no module. Prints each
// failed check and ends 1 when there is one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "modplayer/modplayer.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::printf("FAIL: %s\n", what);
    ++failures;
}

// FNV-1a, 64 bits, over the bytes of the samples as a little-endian file holds them.
uint64_t digest(const std::vector<int16_t>& samples) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (int16_t sample : samples) {
        for (int shift : {0, 8}) {
            hash ^= uint8_t(uint16_t(sample) >> shift);
            hash *= 0x100000001b3u;
        }
    }
    return hash;
}

// The first `frames` frames of `file` at 48,000 frames/s, in calls of `count` frames.
std::vector<int16_t> render(const std::vector<uint8_t>& file, int interpolate, size_t frames, size_t count) {
    int error = 1;
    modplayer* player = modplayer_open(file.data(), file.size(), 48000, &error);
    check(player && error == MODPLAYER_OK, "the built-in module opens");
    std::vector<int16_t> samples(2 * frames);
    if (!player) return samples;
    modplayer_set_interpolation(player, interpolate);
    for (size_t done = 0; done < frames; done += count) {
        const size_t asked = frames - done < count ? frames - done : count;
        check(modplayer_render(player, samples.data() + 2 * done, asked) == asked, "a render gives what it is asked");
    }
    modplayer_close(player);
    return samples;
}

}  // namespace

int main() {
    check(modplayer_version() == MODPLAYER_VERSION, "the library is the header's version");
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d", MODPLAYER_VERSION_MAJOR, MODPLAYER_VERSION_MINOR,
                  MODPLAYER_VERSION_PATCH);
    check(std::strcmp(modplayer_version_text(), text) == 0, "the version's text is the header's numbers");

    std::ifstream in(BUILTIN_MODULE, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(file.size() == 16576, "the built-in module is read");

    int error = 1;
    modplayer* player = modplayer_open(file.data(), file.size(), 48000, &error);
    struct modplayer_info info;
    info.size = sizeof info;
    check(player && modplayer_info(player, &info) == MODPLAYER_OK, "info describes the built-in module");
    modplayer_close(player);
    check(info.pass_frames == 1728960, "one pass of the built-in module is 1,728,960 frames");

    // The renderer's digests of that pass.
    const struct {
        int interpolate;
        uint64_t digest;
    } passes[] = {{0, 0x9c68461a7426f93cu}, {1, 0x99d56733333f8808u}};
    for (const auto& pass : passes) {
        for (size_t count : {960, 4801, 1}) {
            check(digest(render(file, pass.interpolate, 1728960, count)) == pass.digest,
                  pass.interpolate ? "the interpolated pass is the renderer's" : "the plain pass is the renderer's");
        }
    }

    const uint8_t nothing[100] = {};
    check(!modplayer_open(nothing, sizeof nothing, 48000, &error) && error == MODPLAYER_ERROR_TOO_SHORT,
          "100 zero bytes are too short for a module");
    check(modplayer_check(nothing, sizeof nothing, nullptr, 0) == MODPLAYER_ERROR_TOO_SHORT,
          "the check refuses them as the open does");
    std::printf("%s\n", failures ? "FAILED" : "PASS");
    return failures ? 1 : 0;
}
