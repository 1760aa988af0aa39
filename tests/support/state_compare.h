// SPDX-License-Identifier: MIT
// Field-by-field comparison of the player's records, for tests: a failure names every
// field that differs, with both values, and padding bytes never decide.
//   EXPECT_PRED_FORMAT2(same_channel, before, module.channel(0));
#pragma once

#include <gtest/gtest.h>

#include "player_state.h"

// Succeeds when every field of `first` equals that of `second`; otherwise fails with
// one line per field that differs. The texts are the two expressions compared.
testing::AssertionResult same_channel(const char* first_text, const char* second_text, const ChannelState& first,
                                      const ChannelState& second);
testing::AssertionResult same_state(const char* first_text, const char* second_text, const PlayerState& first,
                                    const PlayerState& second);
