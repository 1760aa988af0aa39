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
