// SPDX-License-Identifier: MIT
#include "sample_edits.h"

#include <cstdlib>
#include <cstring>

// Frees only what `keep` allocated, null for a song that writes nothing; the block is the handle's
// to free.
SampleEdits::~SampleEdits() {
    std::free(loaded_bytes_);
    std::free(offsets_);
}

bool SampleEdits::keep(uint8_t* block, size_t block_size, PlayerState& loaded) {
    block_ = block;
    // Read before the next line clears it: a set pointer means that the song writes its data.
    const bool writes = loaded.written_image != nullptr;
    loaded.written_image = nullptr;
    loaded.inversion_log = nullptr;
    if (!writes) return true;
    // The samples' data lie one after the other from the first sample's, and what a loop
    // reaches beyond them is the block's end.
    const size_t first = size_t(reinterpret_cast<const uint8_t*>(loaded.sample_data[1]) - block);
    written_ = block + first;
    written_size_ = block_size - first;
    // At least one byte, since malloc(0) may return null, which would pass for a lack of memory.
    loaded_bytes_ = static_cast<uint8_t*>(std::malloc(written_size_ ? written_size_ : 1));
    offsets_ = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * INVERSIONS_PER_CALL));
    if (!loaded_bytes_ || !offsets_) return false;
    std::memcpy(loaded_bytes_, written_, written_size_);
    log_.offsets = offsets_;
    log_.capacity = INVERSIONS_PER_CALL;
    return true;
}

void SampleEdits::attach(PlayerState& state) {
    if (!loaded_bytes_) return;
    start_block();
    state.written_image = block_;
    state.inversion_log = &log_;
}

void SampleEdits::restart(PlayerState& state) {
    // Must come before the stream mixes again, or bytes inverted earlier would be inverted from
    // the wrong start.
    if (loaded_bytes_) std::memcpy(written_, loaded_bytes_, written_size_);
    attach(state);
}

void SampleEdits::undo_block() {
    // Relies on the log holding this block's writes alone, which start_block sees to.
    if (loaded_bytes_) undo_inversions(block_, log_);
}
