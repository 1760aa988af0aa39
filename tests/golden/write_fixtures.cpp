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
    const Cell rows[][4] = {
        {{428, 1, 0x0, 0x37}, {214, 3, 0x8, 0x00}, {0, 2, 0xC, 0x40}, {856, 1, 0x4, 0x46}},
        {{0, 0, 0x0, 0x37}, {0, 0, 0xA, 0x02}, {320, 2, 0x9, 0x02}, {0, 0, 0x4, 0x00}},
        {{360, 0, 0x3, 0x08}, {0, 0, 0x7, 0x6C}, {0, 0, 0xE, 0x92}, {0, 0, 0x6, 0x01}},
        {{0, 0, 0x3, 0x00}, {0, 0, 0x7, 0x00}, {0, 0, 0xE, 0xC2}, {0, 0, 0xE, 0x42}},
        {{0, 0, 0x1, 0x03}, {214, 3, 0x5, 0x20}, {428, 2, 0xE, 0xD3}, {856, 1, 0x4, 0x88}},
        {{0, 0, 0x2, 0x05}, {0, 0, 0xE, 0x88}, {0, 0, 0xF, 0x03}, {0, 0, 0xE, 0x13}},
        {{254, 1, 0xF, 0xA0}, {0, 0, 0xE, 0xA4}, {0, 0, 0xE, 0xB8}, {0, 0, 0xE, 0x2F}},
        {{0, 0, 0xF, 0x06}, {0, 0, 0xC, 0x7F}, {0, 0, 0xA, 0x40}, {0, 0, 0xD, 0x10}},
    };
    for (int row = 0; row < 8; ++row) {
        for (int channel = 0; channel < 4; ++channel) tour.cell(0, row, channel, rows[row][channel]);
    }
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
