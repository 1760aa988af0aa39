// SPDX-License-Identifier: MIT
#include "module_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "module_loader.h"
#include "sequencer.h"

namespace {

// Signatures are matched exactly, and one that is not listed, the empty one included, gives 4
// channels. A non-zero channel count given to the constructor bypasses this.
int channels_for(const std::string& signature) {
    if (signature == "M.K." || signature == "FLT4") return 4;
    if (signature == "FLT6" || signature == "6CHN") return 6;
    if (signature == "FLT8" || signature == "8CHN") return 8;
    if (signature == "10CH") return 10;
    if (signature == "14CH") return 14;
    if (signature == "16CH") return 16;
    return 4;
}

// Four characters select the layout with 31 samples and a signature; any other length selects the
// one with 15 samples and none.
bool is_long_form(const std::string& signature) { return signature.size() == 4; }

// High byte first: 428 is 0x01AC and is stored as 01 AC. Only the low 16 bits are kept.
void put_word(std::vector<uint8_t>& out, size_t at, int value) {
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}

}  // namespace

// The parameter is moved from, so the other two initialisers read signature_, which must therefore
// be declared before them in the class.
ModuleBuilder::ModuleBuilder(std::string signature, int channels)
    : signature_(std::move(signature)),
      channels_(channels != 0 ? channels : channels_for(signature_)),
      sample_count_(is_long_form(signature_) ? 31 : 15) {}

ModuleBuilder& ModuleBuilder::title(const std::string& text) {
    title_ = text;
    return *this;
}

ModuleBuilder& ModuleBuilder::song_length(int length) {
    song_length_ = length;
    return *this;
}

// Changes one entry and leaves the song length alone, unlike orders(), which sets it to the number
// of patterns given.
ModuleBuilder& ModuleBuilder::order(int position, int pattern) {
    orders_[size_t(position)] = uint8_t(pattern);
    return *this;
}

ModuleBuilder& ModuleBuilder::orders(const std::vector<int>& patterns) {
    for (size_t i = 0; i < patterns.size(); ++i) orders_[i] = uint8_t(patterns[i]);
    song_length_ = int(patterns.size());
    return *this;
}

// Numbers start at 1, as in the cells: file() writes entries 1 to sample_count_ and does not look
// at entry 0.
ModuleBuilder& ModuleBuilder::sample(int number, const Sample& sample) {
    samples_[size_t(number)] = sample;
    return *this;
}

ModuleBuilder& ModuleBuilder::cell(int pattern, int row, int channel, const Cell& cell) {
    if (patterns_.size() <= size_t(pattern)) patterns_.resize(size_t(pattern) + 1);
    auto& bytes = patterns_[size_t(pattern)];
    // 64 rows of 4 bytes for each channel. The first cell of a pattern creates it zeroed; later
    // calls find the size already right and keep the earlier cells.
    bytes.resize(size_t(channels_) * 256, 0);
    uint8_t* at = &bytes[size_t(4 * (row * channels_ + channel))];
    // The sample number is split over two bytes and the period over 12 bits. Sample 0x1A, period
    // 856 (0x358), effect 0xC and parameter 0x20 become 13 58 AC 20.
    at[0] = uint8_t((cell.sample & 0x10) | ((cell.period >> 8) & 0x0F));
    at[1] = uint8_t(cell.period);
    at[2] = uint8_t(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F));
    at[3] = uint8_t(cell.param);
    return *this;
}

// A lower bound only: file() writes more patterns when the orders need them.
ModuleBuilder& ModuleBuilder::pattern_count(int count) {
    pattern_count_ = count;
    return *this;
}

std::vector<uint8_t> ModuleBuilder::file() const {
    // 20 bytes of title, 30 per sample, 2 for the song length and the byte after it, and 128
    // orders make 600 with 15 samples. With 31 samples that is 1080, and the signature brings it
    // to 1084.
    const size_t header_size = is_long_form(signature_) ? 1084 : 600;
    std::vector<uint8_t> out(header_size, 0);
    std::memcpy(out.data(), title_.data(), std::min<size_t>(title_.size(), 20));
    for (int n = 1; n <= sample_count_; ++n) {
        const Sample& sample = samples_[size_t(n)];
        const size_t at = 20 + 30 * size_t(n - 1);
        std::memcpy(&out[at], sample.name.data(), std::min<size_t>(sample.name.size(), 22));
        // A negative length_words means the length follows from the data, rounded up to whole
        // words: 5 bytes give 3 words. Otherwise the given length stands, whatever the data's
        // size.
        const int length = sample.length_words >= 0 ? sample.length_words : int((sample.data.size() + 1) / 2);
        put_word(out, at + 22, length);
        out[at + 24] = uint8_t(sample.finetune);
        out[at + 25] = uint8_t(sample.volume);
        put_word(out, at + 26, sample.loop_start);
        put_word(out, at + 28, sample.loop_length);
    }
    const size_t song_length_at = 20 + 30 * size_t(sample_count_);
    out[song_length_at] = uint8_t(song_length_);
    out[song_length_at + 1] = 127;
    std::copy(orders_.begin(), orders_.end(), out.begin() + long(song_length_at + 2));
    if (is_long_form(signature_)) std::memcpy(&out[1080], signature_.data(), 4);

    // Only orders within the song length count, and entries of 128 and above are passed over.
    // Orders 0, 1, 2, 1, 0 give 3 patterns. A pattern with cells that no counted order names is
    // written only if pattern_count() or a higher order reaches it.
    int highest = 0;
    for (int pos = 0; pos < std::min(song_length_, 128); ++pos) {
        if (orders_[size_t(pos)] < 128) highest = std::max(highest, int(orders_[size_t(pos)]));
    }
    const int count = std::max(pattern_count_, highest + 1);
    for (int p = 0; p < count; ++p) {
        if (size_t(p) < patterns_.size() && !patterns_[size_t(p)].empty()) {
            out.insert(out.end(), patterns_[size_t(p)].begin(), patterns_[size_t(p)].end());
        } else {
            // Patterns that were never filled still take up their full size, so that those after
            // them and the sample data stay in place.
            out.insert(out.end(), size_t(channels_) * 256, 0);
        }
    }
    for (int n = 1; n <= sample_count_; ++n) {
        const Sample& sample = samples_[size_t(n)];
        // The same rounding as in the header, so that each sample starts where the declared
        // lengths put it. The resize below cuts longer data and fills shorter data with zeros.
        const size_t length =
            sample.length_words >= 0 ? size_t(sample.length_words) * 2 : (sample.data.size() + 1) / 2 * 2;
        std::vector<int8_t> data = sample.data;
        data.resize(length, 0);
        for (int8_t byte : data) out.push_back(uint8_t(byte));
    }
    return out;
}

std::vector<int8_t> constant_data(size_t length, int8_t value) { return std::vector<int8_t>(length, value); }

// Starts -128, -91, -54 and wraps after six steps of 37. As 37 is odd, all 256 values occur before
// the pattern repeats.
std::vector<int8_t> ramp_data(size_t length) {
    std::vector<int8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = int8_t(int(i * 37 % 256) - 128);
    return data;
}

LoadedModule::LoadedModule(const std::vector<uint8_t>& file, size_t padding, Rules rules) : block(file) {
    // The zero padding after the file is part of the image's size. The block is resized before its
    // address is taken, because growing may move it.
    block.resize(file.size() + padding, 0);
    if (rules == Rules::PLAYER) {
        load_capturing_output(state, ModuleImage{block.data(), block.size()});
    } else {
        load_module_quietly(state, ModuleImage{block.data(), block.size()}, PlaySettings{OUTPUT_RATE, rules});
    }
}

void LoadedModule::ticks(int count) {
    for (int i = 0; i < count; ++i) process_tick(state);
}

std::string load_capturing_output(PlayerState& state, ModuleImage image) {
    // GoogleTest allows one capture of stdout at a time, so none may be open when this is called.
    // The flush pushes buffered text into the capture before it is read back.
    testing::internal::CaptureStdout();
    load_module(state, image);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

namespace {

// Entry n - 1 belongs to sample n, whose number is printed in hexadecimal: sample 16 shows as 10.
const char* const EMPTY_SAMPLE_LINES[] = {
    "sample[ 1] = \t\tlen=0\n", "sample[ 2] = \t\tlen=0\n", "sample[ 3] = \t\tlen=0\n", "sample[ 4] = \t\tlen=0\n",
    "sample[ 5] = \t\tlen=0\n", "sample[ 6] = \t\tlen=0\n", "sample[ 7] = \t\tlen=0\n", "sample[ 8] = \t\tlen=0\n",
    "sample[ 9] = \t\tlen=0\n", "sample[ a] = \t\tlen=0\n", "sample[ b] = \t\tlen=0\n", "sample[ c] = \t\tlen=0\n",
    "sample[ d] = \t\tlen=0\n", "sample[ e] = \t\tlen=0\n", "sample[ f] = \t\tlen=0\n", "sample[10] = \t\tlen=0\n",
    "sample[11] = \t\tlen=0\n", "sample[12] = \t\tlen=0\n", "sample[13] = \t\tlen=0\n", "sample[14] = \t\tlen=0\n",
    "sample[15] = \t\tlen=0\n", "sample[16] = \t\tlen=0\n", "sample[17] = \t\tlen=0\n", "sample[18] = \t\tlen=0\n",
    "sample[19] = \t\tlen=0\n", "sample[1a] = \t\tlen=0\n", "sample[1b] = \t\tlen=0\n", "sample[1c] = \t\tlen=0\n",
    "sample[1d] = \t\tlen=0\n", "sample[1e] = \t\tlen=0\n", "sample[1f] = \t\tlen=0\n",
};

}  // namespace

// Both ends are included and must lie in 1 to 31; a first above last gives an empty string.
std::string empty_sample_lines(int first, int last) {
    std::string lines;
    for (int n = first; n <= last; ++n) lines += EMPTY_SAMPLE_LINES[n - 1];
    return lines;
}

// The same signature and seed give the same file. Each random draw depends on the ones before it,
// so adding, dropping or reordering a draw changes all the cells that follow.
std::vector<uint8_t> busy_module(const std::string& signature, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state](uint32_t range) {
        // Unsigned arithmetic wraps at 32 bits by definition. The low bits of such a generator
        // repeat after short cycles, so the lowest eight are dropped.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    ModuleBuilder builder(signature);
    builder.sample(1, {.volume = 64, .data = ramp_data(2000)});
    builder.sample(2, {.finetune = 5, .volume = 48, .loop_start = 100, .loop_length = 200, .data = ramp_data(800)});
    builder.sample(3, {.finetune = 12, .volume = 64, .loop_start = 0, .loop_length = 2, .data = ramp_data(4)});
    builder.sample(4, {.volume = 30});
    // Loud, and looped past its end. A 15-sample file with a volume above 64 is no
    // module, so there the sample is only as loud as a module's samples can be.
    builder.sample(
        5, {.volume = signature.empty() ? 64 : 255, .loop_start = 50, .loop_length = 100, .data = ramp_data(120)});
    builder.sample(6, {.finetune = 8, .volume = 64, .loop_start = 1, .loop_length = 1, .data = ramp_data(300)});
    builder.orders({0, 1, 2, 1, 0});
    const int periods[] = {856, 428, 214, 113, 1712, 28, 907, 1525, 57, 300};
    const int channels = builder.channel_count();
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                // About a third of the cells stay empty; the others get a period and a sample each
                // about half the time.
                if (next(3) == 0) continue;
                Cell cell;
                if (next(2) == 0) cell.period = periods[next(10)];
                // 0 names no sample, and 7 is one that was not set up above.
                if (next(2) == 0) cell.sample = int(next(8));
                cell.effect = int(next(16));
                cell.param = int(next(256));
                if (cell.effect == 0xB || cell.effect == 0xD) cell.param %= 4;  // keep the song moving forward mostly
                // The second draw happens only for effect 0xF. About half of these get a small
                // parameter of 1 to 8, the rest keep one from 0 to 255.
                if (cell.effect == 0xF && next(2) == 0) cell.param = 1 + int(next(8));
                builder.cell(pattern, row, channel, cell);
            }
        }
    }
    return builder.file();
}
