// SPDX-License-Identifier: MIT
// The period table and the note lookup that moves a period by semitones and finetune.
#pragma once

#include <cstdint>

constexpr int PERIOD_TABLE_SIZE = 568;  // 71 rows of 8 fine steps; a row is a semitone

extern const int32_t PERIOD_TABLE[PERIOD_TABLE_SIZE];

// The period returned for a period that the table does not hold.
constexpr int32_t PERIOD_NOT_FOUND = 0x7FFFF;

// Finds `period` in the table (exact match, first occurrence) and returns the entry
// `semitones` rows and `finetune` / 2 steps further on, clamped to the table's ends;
// PERIOD_NOT_FOUND when the period is not in the table.
int32_t lookup_period(int32_t period, int32_t semitones, int32_t finetune);

// The trackers' notes: a finetune table per finetune -8..7 of `notes` periods, a semitone
// apart. ProTracker's are its 36 notes from C-1 to B-3 (rows 12 to 47 of PERIOD_TABLE, step
// f for finetune f), each table followed by a 0 and the tables laid one after the other in
// the order of finetunes 0 to 7 and -8 to -1, so that an index past a table's end reads
// on into the next, as its arpeggio does. The multichannel trackers' reach from B-0 to B-5.
struct NoteTables {
    int32_t first_row;  // the row of PERIOD_TABLE of index 0
    int32_t notes;
    bool amiga;  // ProTracker's: 113 to 856, a 0 after each table
};
constexpr NoteTables AMIGA_NOTES{12, 36, true};
constexpr NoteTables EXTENDED_NOTES{11, 60, false};

// The period at `index` of the table of `finetune`.
int32_t note_table_period(const NoteTables& tables, int32_t finetune, int32_t index);

// The first index of the table of `finetune` whose period `period` is at or above:
// the note at or above it in pitch. `notes` (the 0 after ProTracker's tables) when it is
// below all of them.
int32_t note_table_index(const NoteTables& tables, int32_t finetune, int32_t period);
