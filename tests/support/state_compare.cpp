// SPDX-License-Identifier: MIT
#include "state_compare.h"

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

// The lines "  name: FIRST against SECOND" of the fields that differ.
class Differences {
  public:
    // Compares one field and records a line only when the two values differ, so equal records
    // leave the text empty, which result() takes as success. Nothing stops at the first
    // difference: the later fields are still compared, and one failure shows them all.
    template <typename Value>
    void field(const std::string& name, const Value& first, const Value& second) {
        // Each entry begins with its line break instead of ending with one, so result() can append
        // the text straight after its heading. Periods of 428 and 214 under an empty prefix add
        // "\n  period: 428 against 214". A pointer is compared by its address, not by what it
        // points to, so equal bytes held in two separate blocks still count as a difference.
        if (first != second) lines_ << "\n  " << name << ": " << shown(first) << " against " << shown(second);
    }

    // Taking the arrays by reference keeps their length in the type: `count` is deduced from both,
    // so arrays of different lengths do not compile and no length has to be passed along.
    template <typename Value, size_t count>
    void array(const std::string& name, const Value (&first)[count], const Value (&second)[count]) {
        // Each element goes through field() under its own index, so a difference in only the
        // fourth element of "patterns" gives a single line, named "patterns[3]".
        for (size_t i = 0; i < count; ++i) field(name + "[" + std::to_string(i) + "]", first[i], second[i]);
    }

    // `prefix` goes before every field name: same_channel() passes an empty one, and state()
    // passes one such as "channels[2].", which gives "channels[2].period". The binding below has
    // 31 names, one for each member, with the array `cell` counting as one. It checks the number
    // only and compares nothing, so a new member needs both another name there and a field() line
    // of its own.
    void channel(const std::string& prefix, const ChannelState& first, const ChannelState& second) {
        // Fails to build when ChannelState gains or loses a field: the lines below must
        // then be brought up to date.
        [[maybe_unused]] const auto& [f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18,
                                      f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31] = first;
        field(prefix + "active", first.active, second.active);
        field(prefix + "in_loop", first.in_loop, second.in_loop);
        field(prefix + "sample", first.sample, second.sample);
        field(prefix + "note_period", first.note_period, second.note_period);
        field(prefix + "period", first.period, second.period);
        field(prefix + "position", first.position, second.position);
        field(prefix + "data", first.data, second.data);
        field(prefix + "step", first.step, second.step);
        field(prefix + "vibrato_pos", first.vibrato_pos, second.vibrato_pos);
        field(prefix + "tremolo_pos", first.tremolo_pos, second.tremolo_pos);
        field(prefix + "vibrato_wave", first.vibrato_wave, second.vibrato_wave);
        field(prefix + "vibrato_param", first.vibrato_param, second.vibrato_param);
        field(prefix + "tremolo_param", first.tremolo_param, second.tremolo_param);
        field(prefix + "porta_speed", first.porta_speed, second.porta_speed);
        field(prefix + "out_volume", first.out_volume, second.out_volume);
        field(prefix + "volume", first.volume, second.volume);
        field(prefix + "pan", first.pan, second.pan);
        field(prefix + "offset_memory", first.offset_memory, second.offset_memory);
        // The bytes are converted one by one instead of going through array(), because GoogleTest
        // prints character types as characters. As int32_t they read as plain numbers, and the
        // same holds for the other casts here.
        for (int b = 0; b < 4; ++b) {
            field(prefix + "cell[" + std::to_string(b) + "]", int32_t(first.cell[b]), int32_t(second.cell[b]));
        }
        field(prefix + "loop_row", int32_t(first.loop_row), int32_t(second.loop_row));
        field(prefix + "loop_count", int32_t(first.loop_count), int32_t(second.loop_count));
        field(prefix + "swap_sample", int32_t(first.swap_sample), int32_t(second.swap_sample));
        field(prefix + "porta_target", first.porta_target, second.porta_target);
        field(prefix + "finetune", int32_t(first.finetune), int32_t(second.finetune));
        field(prefix + "offset_start", first.offset_start, second.offset_start);
        field(prefix + "tremolo_wave", int32_t(first.tremolo_wave), int32_t(second.tremolo_wave));
        field(prefix + "glissando", int32_t(first.glissando), int32_t(second.glissando));
        field(prefix + "invert_sample", int32_t(first.invert_sample), int32_t(second.invert_sample));
        field(prefix + "invert_speed", int32_t(first.invert_speed), int32_t(second.invert_speed));
        field(prefix + "invert_counter", int32_t(first.invert_counter), int32_t(second.invert_counter));
        field(prefix + "invert_position", first.invert_position, second.invert_position);
    }

    void state(const PlayerState& first, const PlayerState& second) {
        // As in channel(): PlayerState's fields, counted.
        [[maybe_unused]] const auto& [f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18,
                                      f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34] =
            first;
        // All 20 bytes: a title that fills them has no terminating zero.
        field("title", std::string_view(first.title, sizeof first.title),
              std::string_view(second.title, sizeof second.title));
        field("song_length", first.song_length, second.song_length);
        field("sample_count", first.sample_count, second.sample_count);
        field("channel_count", first.channel_count, second.channel_count);
        field("bpm", first.bpm, second.bpm);
        field("samples_per_tick", first.samples_per_tick, second.samples_per_tick);
        field("tick_sample_pos", first.tick_sample_pos, second.tick_sample_pos);
        field("last_pattern", first.last_pattern, second.last_pattern);
        // The whole declared array is compared, whatever sample_count says, so a leftover entry
        // past the last sample in use also makes two states differ. The same goes for the other
        // arrays.
        array("sample_headers", first.sample_headers, second.sample_headers);
        field("order_table", first.order_table, second.order_table);
        array("patterns", first.patterns, second.patterns);
        array("sample_data", first.sample_data, second.sample_data);
        field("order_pos", first.order_pos, second.order_pos);
        field("row", first.row, second.row);
        field("tick", first.tick, second.tick);
        field("speed", first.speed, second.speed);
        // Runs to MAX_CHANNELS, not to the state's channel_count, so a stray write to a channel
        // that the module doesn't use is reported too.
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            channel("channels[" + std::to_string(c) + "].", first.channels[c], second.channels[c]);
        }
        field("image_bytes", first.image_bytes, second.image_bytes);
        field("image_size", first.image_size, second.image_size);
        field("output_rate", first.output_rate, second.output_rate);
        field("rules", int32_t(first.rules), int32_t(second.rules));
        // `form` is a single name among the 34 bound above, so that count doesn't notice a change
        // inside it. A member added to `form` needs its line here by hand.
        field("form.sample_count", first.form.sample_count, second.form.sample_count);
        field("form.channel_count", first.form.channel_count, second.form.channel_count);
        field("form.family", int32_t(first.form.family), int32_t(second.form.family));
        field("form.block_channels", first.form.block_channels, second.form.block_channels);
        // Made into strings so that the characters decide: the same name stored at two addresses
        // is equal.
        field("form.name", std::string(first.form.name), std::string(second.form.name));
        field("speed_only", first.speed_only, second.speed_only);
        field("amiga_periods", first.amiga_periods, second.amiga_periods);
        field("pending_bpm", first.pending_bpm, second.pending_bpm);
        field("new_delay", first.new_delay, second.new_delay);
        field("delay_left", first.delay_left, second.delay_left);
        field("break_row", first.break_row, second.break_row);
        field("jump_order", first.jump_order, second.jump_order);
        field("position_jump", first.position_jump, second.position_jump);
        field("loop_jump", first.loop_jump, second.loop_jump);
        field("jumped_in_delay", first.jumped_in_delay, second.jumped_in_delay);
        field("written_image", first.written_image, second.written_image);
        field("inversion_log", first.inversion_log, second.inversion_log);
    }

    // Turns the collected lines into GoogleTest's verdict. With `before` and `module.channel(0)`
    // as the compared expressions, a failure reads "before and module.channel(0) differ in",
    // followed by one indented line for each difference.
    testing::AssertionResult result(const char* first_text, const char* second_text) const {
        const std::string lines = lines_.str();
        if (lines.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << first_text << " and " << second_text << " differ in" << lines;
    }

  private:
    // Pointers as addresses: a sample's data would otherwise print as text.
    template <typename Value>
    static std::string shown(const Value& value) {
        // GoogleTest prints a character pointer as a string, reading on until a zero byte, which
        // sample data need not contain. As const void* only the address is printed. The branch is
        // chosen at compile time, so the cast is never compiled for values that aren't pointers.
        if constexpr (std::is_pointer_v<Value>) {
            return testing::PrintToString(static_cast<const void*>(value));
        } else {
            return testing::PrintToString(value);
        }
    }

    // Grows with every comparison and is never cleared, so each verdict needs a fresh Differences
    // object, as the two functions below make.
    std::ostringstream lines_;
};

}  // namespace

// The parameter order, both expression texts and then both values, is what EXPECT_PRED_FORMAT2
// calls for.
testing::AssertionResult same_channel(const char* first_text, const char* second_text, const ChannelState& first,
                                      const ChannelState& second) {
    Differences differences;
    differences.channel("", first, second);
    return differences.result(first_text, second_text);
}

// Covers the channels as well, through state(). Since pointers compare by address, it suits states
// that refer to the same loaded block, such as a state and an earlier copy of it.
testing::AssertionResult same_state(const char* first_text, const char* second_text, const PlayerState& first,
                                    const PlayerState& second) {
    Differences differences;
    differences.state(first, second);
    return differences.result(first_text, second_text);
}
