// SPDX-License-Identifier: MIT
// Builds small module files in memory for tests, with named fields, so a fixture
// reads like a tracker row: cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xC, .param = 0x20}).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player.h"

struct Cell {
    int period = 0;
    int sample = 0;
    int effect = 0;
    int param = 0;
};

struct Sample {
    std::string name;
    int finetune = 0;
    int volume = 64;
    int loop_start = 0;        // words
    int loop_length = 0;       // words
    std::vector<int8_t> data;  // its size sets the length (rounded up to words)
    int length_words = -1;     // when >= 0, the header's length regardless of data
};

class ModuleBuilder {
  public:
    // "M.K." and the other signatures give the 31-sample form; an empty signature the 15-sample form.
    // `channels`, when not 0, sets the channels of a pattern row (for the trackers' tags).
    explicit ModuleBuilder(std::string signature = "M.K.", int channels = 0);

    ModuleBuilder& title(const std::string& text);
    ModuleBuilder& song_length(int length);
    ModuleBuilder& order(int position, int pattern);
    ModuleBuilder& orders(const std::vector<int>& patterns);  // sets the song length too
    ModuleBuilder& sample(int number, const Sample& sample);
    ModuleBuilder& cell(int pattern, int row, int channel, const Cell& cell);
    // The number of patterns written (at least 1 + the highest pattern in the orders).
    ModuleBuilder& pattern_count(int count);

    int channel_count() const { return channels_; }
    std::vector<uint8_t> file() const;

  private:
    std::string signature_;
    int channels_;
    int sample_count_;
    std::string title_;
    int song_length_ = 1;
    std::vector<uint8_t> orders_ = std::vector<uint8_t>(128, 0);
    std::vector<Sample> samples_ = std::vector<Sample>(32);
    std::vector<std::vector<uint8_t>> patterns_;
    int pattern_count_ = 0;
};

// A sample of `length` bytes of one value, or of a repeating ramp.
std::vector<int8_t> constant_data(size_t length, int8_t value);
std::vector<int8_t> ramp_data(size_t length);

// A busy module from a fixed seed: every effect on every channel, samples with
// loops inside, at and beyond their ends, an empty sample, finetunes and, in the
// 31-sample forms, loud volumes.
std::vector<uint8_t> busy_module(const std::string& signature, uint32_t seed);

// A module file in a block padded like a loaded file, and the state loaded from it.
struct LoadedModule {
    std::vector<uint8_t> block;
    PlayerState state{};

    explicit LoadedModule(const std::vector<uint8_t>& file, size_t padding = IMAGE_PADDING,
                          Rules rules = Rules::PLAYER);
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    ChannelState& channel(int n) { return state.channels[n]; }
    // Runs `ticks` calls of process_tick.
    void ticks(int count);
};

// Loads quietly: the loader's sample lines are captured and returned.
std::string load_capturing_output(PlayerState& state, ModuleImage image);

// The loader's lines for the empty samples `first` to `last` (1 to 31), from a table
// of the lines written out: "sample[ 9] = \t\tlen=0\n", "sample[1f] = \t\tlen=0\n".
std::string empty_sample_lines(int first, int last);
