// SPDX-License-Identifier: MIT
// Inside the library: the sample data of a handle's block as the song rewrites them. Under
// the trackers' rules EFx inverts bytes of the sample data in place, so whatever plays a
// part of the song again must first find the data as they were there: a stream that starts
// again (a seek) the data as loaded, and a block mixed again the data as they were at the
// block's start. A song without EFx writes nothing, and this keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "invert_loop.h"
#include "player.h"

// The most bytes that one mixer call inverts: every tick of a call of MIX_CALL_FRAMES, at
// the shortest tick (255 BPM at the lowest rate: 78 frames) and the first tick at frame 0,
// on every channel.
constexpr int32_t INVERSIONS_PER_CALL =
    (MIX_CALL_FRAMES / (5 * LOWEST_OUTPUT_RATE / (2 * 255)) + 2) * MAX_CHANNELS * INVERSIONS_PER_CHANNEL_TICK;

class SampleEdits {
  public:
    SampleEdits() = default;
    ~SampleEdits();
    SampleEdits(const SampleEdits&) = delete;
    SampleEdits& operator=(const SampleEdits&) = delete;

    // For the song just loaded into `loaded` from `block`: keeps a copy of its sample data
    // when it writes them, and from then on lets no copy of `loaded` write. False when there
    // is not the memory for that.
    bool keep(uint8_t* block, size_t block_size, PlayerState& loaded);
    // Lets `state`, a copy of the loaded state, write the data and note what it writes.
    void attach(PlayerState& state);
    // The stream starts again from `state`, a copy of the loaded state: the data back as
    // loaded, and attach.
    void restart(PlayerState& state);
    // A block is mixed from the state that the data stand at now: what was noted is forgotten.
    void start_block() {
        log_.count = 0;
        log_.overflowed = false;
    }
    // The block is mixed again: the data back as they were at its start.
    void undo_block();

  private:
    uint8_t* block_ = nullptr;
    uint8_t* written_ = nullptr;  // what the song writes: from the first sample's data to the block's end
    size_t written_size_ = 0;
    uint8_t* loaded_bytes_ = nullptr;  // a copy of them as loaded; null for a song that writes nothing
    uint32_t* offsets_ = nullptr;      // the storage of the log
    InversionLog log_;
};
