// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "period_table.h"

namespace {

struct LookupCase {
    int32_t period;
    int32_t semitones;
    int32_t finetune;
    int32_t expected;
};

TEST(LookupPeriod, MovesByRowsAndFineSteps) {
    const LookupCase cases[] = {
        // The first rows are not monotonic: row 1 is below row 2, rows 4 and 5 are equal.
        LookupCase{1712, 1, 0, 1525}, LookupCase{1712, 2, 0, 1616}, LookupCase{1281, 1, 0, 1281},
        // Finetune: two units make a step, rounding towards minus infinity.
        LookupCase{428, 0, -8, 441}, LookupCase{428, 0, -1, 431}, LookupCase{428, 0, 1, 428},
        LookupCase{428, 0, 7, 419},
        // A period found at a fine step moves from that step.
        LookupCase{425, 12, 0, 213}, LookupCase{907, 0, -8, 961},
        // Clamped at both ends of the table.
        LookupCase{1712, 0, -8, 1712}, LookupCase{28, 1, 0, 28}, LookupCase{113, 15, 0, 47},
        LookupCase{856, 12, 0, 428}, LookupCase{428, 12, 0, 214},
        // Periods that the table does not hold.
        LookupCase{0, 0, 0, 524287}, LookupCase{524287, 3, 0, 524287}, LookupCase{427, 0, 0, 524287},
        LookupCase{-1, 0, 0, 524287}};
    for (const LookupCase& c : cases) {
        EXPECT_EQ(lookup_period(c.period, c.semitones, c.finetune), c.expected)
            << "period " << c.period << " semitones " << c.semitones << " finetune " << c.finetune;
    }
}

TEST(PeriodTable, HasTheOneRiseBetweenRowsOneAndTwo) {
    int rises = 0;
    for (int i = 1; i < PERIOD_TABLE_SIZE; ++i) {
        if (PERIOD_TABLE[i] > PERIOD_TABLE[i - 1]) {
            ++rises;
            EXPECT_EQ(i, 16);
        }
    }
    EXPECT_EQ(rises, 1);
    EXPECT_EQ(PERIOD_TABLE[8 * 12], 856);
    EXPECT_EQ(PERIOD_TABLE[8 * 24], 428);
    EXPECT_EQ(PERIOD_TABLE[8 * 36], 214);
    EXPECT_EQ(PERIOD_TABLE[8 * 45 + 5], 122);
    EXPECT_EQ(PERIOD_TABLE[8 * 45 + 6], 122);
    EXPECT_EQ(PERIOD_TABLE[567], 28);
}

}  // namespace
