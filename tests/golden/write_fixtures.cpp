// SPDX-License-Identifier: MIT
// Writes the modules that the golden renders are made from into a folder.
//   write_fixtures DIR

#include <cstdio>
#include <fstream>
#include <string>

#include "module_builder.h"

namespace {

// A short 4-channel tune that walks through the effects, row by row.
std::vector<uint8_t> effects_tour() {
    ModuleBuilder tour("M.K.");
    std::vector<int8_t> square(64);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 90 : -90;
    std::vector<int8_t> noise(1200);
    uint32_t seed = 7;
    for (size_t i = 0; i < noise.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        noise[i] = int8_t(int((seed >> 16) & 0xFF) * int(noise.size() - i) / int(noise.size()) -
                          128 * int(noise.size() - i) / int(noise.size()));
    }
    tour.title("effects tour")
        .sample(1, {.name = "square", .volume = 48, .loop_start = 0, .loop_length = 32, .data = square})
        .sample(2, {.name = "noise", .volume = 64, .data = noise})
        .sample(
            3,
            {.name = "ramp", .finetune = 3, .volume = 40, .loop_start = 10, .loop_length = 90, .data = ramp_data(200)})
        .orders({0, 1, 0});
    // Row 0: arpeggio, pan, volume, vibrato.
    tour.cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x0, .param = 0x37});
    tour.cell(0, 0, 1, {.period = 214, .sample = 3, .effect = 0x8, .param = 0x00});
    tour.cell(0, 0, 2, {.sample = 2, .effect = 0xC, .param = 0x40});
    tour.cell(0, 0, 3, {.period = 856, .sample = 1, .effect = 0x4, .param = 0x46});
    // Row 1: arpeggio, volume slide, sample offset, vibrato.
    tour.cell(0, 1, 0, {.effect = 0x0, .param = 0x37});
    tour.cell(0, 1, 1, {.effect = 0xA, .param = 0x02});
    tour.cell(0, 1, 2, {.period = 320, .sample = 2, .effect = 0x9, .param = 0x02});
    tour.cell(0, 1, 3, {.effect = 0x4, .param = 0x00});
    // Row 2: tone portamento, tremolo, retrigger, vibrato and volume slide.
    tour.cell(0, 2, 0, {.period = 360, .effect = 0x3, .param = 0x08});
    tour.cell(0, 2, 1, {.effect = 0x7, .param = 0x6C});
    tour.cell(0, 2, 2, {.effect = 0xE, .param = 0x92});
    tour.cell(0, 2, 3, {.effect = 0x6, .param = 0x01});
    // Row 3: tone portamento, tremolo, note cut, vibrato waveform.
    tour.cell(0, 3, 0, {.effect = 0x3, .param = 0x00});
    tour.cell(0, 3, 1, {.effect = 0x7, .param = 0x00});
    tour.cell(0, 3, 2, {.effect = 0xE, .param = 0xC2});
    tour.cell(0, 3, 3, {.effect = 0xE, .param = 0x42});
    // Row 4: slide up, tone portamento and volume slide, note delay, vibrato.
    tour.cell(0, 4, 0, {.effect = 0x1, .param = 0x03});
    tour.cell(0, 4, 1, {.period = 214, .sample = 3, .effect = 0x5, .param = 0x20});
    tour.cell(0, 4, 2, {.period = 428, .sample = 2, .effect = 0xE, .param = 0xD3});
    tour.cell(0, 4, 3, {.period = 856, .sample = 1, .effect = 0x4, .param = 0x88});
    // Row 5: slide down, pan, speed, fine slide up.
    tour.cell(0, 5, 0, {.effect = 0x2, .param = 0x05});
    tour.cell(0, 5, 1, {.effect = 0xE, .param = 0x88});
    tour.cell(0, 5, 2, {.effect = 0xF, .param = 0x03});
    tour.cell(0, 5, 3, {.effect = 0xE, .param = 0x13});
    // Row 6: tempo, fine volume up, fine volume down, fine slide down.
    tour.cell(0, 6, 0, {.period = 254, .sample = 1, .effect = 0xF, .param = 0xA0});
    tour.cell(0, 6, 1, {.effect = 0xE, .param = 0xA4});
    tour.cell(0, 6, 2, {.effect = 0xE, .param = 0xB8});
    tour.cell(0, 6, 3, {.effect = 0xE, .param = 0x2F});
    // Row 7: speed, volume, volume slide, pattern break.
    tour.cell(0, 7, 0, {.effect = 0xF, .param = 0x06});
    tour.cell(0, 7, 1, {.effect = 0xC, .param = 0x7F});
    tour.cell(0, 7, 2, {.effect = 0xA, .param = 0x40});
    tour.cell(0, 7, 3, {.effect = 0xD, .param = 0x10});
    // Pattern 1: a high arpeggio on row 16, and on row 20 a jump to order position 2.
    tour.cell(1, 16, 0, {.period = 113, .sample = 3, .effect = 0x0, .param = 0x47});
    tour.cell(1, 20, 1, {.effect = 0xB, .param = 2});
    return tour.file();
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = write(dir + "/tour.mod", effects_tour()) && write(dir + "/busy6.mod", busy_module("6CHN", 4)) &&
                    write(dir + "/busy8.mod", busy_module("8CHN", 5)) &&
                    write(dir + "/busy16.mod", busy_module("16CH", 6)) &&
                    write(dir + "/short15.mod", busy_module("", 7));
    if (!ok) std::fprintf(stderr, "%s: could not write the fixtures into %s\n", argv[0], dir.c_str());
    return ok ? 0 : 1;
}
