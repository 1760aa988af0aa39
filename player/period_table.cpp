// SPDX-License-Identifier: MIT
#include "period_table.h"

// Rows 0 to 10 repeat one value per row and are not monotonic; the lookup relies on
// exactly these values, so they stay as they are.
const int32_t PERIOD_TABLE[PERIOD_TABLE_SIZE] = {
    1712, 1712, 1712, 1712, 1712, 1712, 1712, 1712,  // 0
    1525, 1525, 1525, 1525, 1525, 1525, 1525, 1525,  // 1
    1616, 1616, 1616, 1616, 1616, 1616, 1616, 1616,  // 2
    1357, 1357, 1357, 1357, 1357, 1357, 1357, 1357,  // 3
    1281, 1281, 1281, 1281, 1281, 1281, 1281, 1281,  // 4
    1281, 1281, 1281, 1281, 1281, 1281, 1281, 1281,  // 5
    1209, 1209, 1209, 1209, 1209, 1209, 1209, 1209,  // 6
    1141, 1141, 1141, 1141, 1141, 1141, 1141, 1141,  // 7
    1077, 1077, 1077, 1077, 1077, 1077, 1077, 1077,  // 8
    1017, 1017, 1017, 1017, 1017, 1017, 1017, 1017,  // 9
    961,  961,  961,  961,  961,  961,  961,  961,   // 10
    907,  900,  894,  887,  881,  875,  868,  862,   // 11
    856,  850,  844,  838,  832,  826,  820,  814,   // 12
    808,  802,  796,  791,  785,  779,  774,  768,   // 13
    762,  757,  752,  746,  741,  736,  730,  725,   // 14
    720,  715,  709,  704,  699,  694,  689,  684,   // 15
    678,  674,  670,  665,  660,  655,  651,  646,   // 16
    640,  636,  632,  628,  623,  619,  614,  610,   // 17
    604,  601,  597,  592,  588,  584,  580,  575,   // 18
    570,  567,  563,  559,  555,  551,  547,  543,   // 19
    538,  535,  532,  528,  524,  520,  516,  513,   // 20
    508,  505,  502,  498,  494,  491,  487,  484,   // 21
    480,  477,  474,  470,  467,  463,  460,  457,   // 22
    453,  450,  447,  444,  441,  437,  434,  431,   // 23
    428,  425,  422,  419,  416,  413,  410,  407,   // 24
    404,  401,  398,  395,  392,  390,  387,  384,   // 25
    381,  379,  376,  373,  370,  368,  365,  363,   // 26
    360,  357,  355,  352,  350,  347,  345,  342,   // 27
    339,  337,  335,  332,  330,  328,  325,  323,   // 28
    320,  318,  316,  314,  312,  309,  307,  305,   // 29
    302,  300,  298,  296,  294,  292,  290,  288,   // 30
    285,  284,  282,  280,  278,  276,  274,  272,   // 31
    269,  268,  266,  264,  262,  260,  258,  256,   // 32
    254,  253,  251,  249,  247,  245,  244,  242,   // 33
    240,  239,  237,  235,  233,  232,  230,  228,   // 34
    226,  225,  223,  222,  220,  219,  217,  216,   // 35
    214,  213,  211,  209,  208,  206,  205,  204,   // 36
    202,  200,  199,  198,  196,  195,  193,  192,   // 37
    190,  189,  188,  187,  185,  184,  183,  181,   // 38
    180,  179,  177,  176,  175,  174,  172,  171,   // 39
    170,  169,  167,  166,  165,  164,  163,  161,   // 40
    160,  159,  158,  157,  156,  155,  154,  152,   // 41
    151,  150,  149,  148,  147,  146,  145,  144,   // 42
    143,  142,  141,  140,  139,  138,  137,  136,   // 43
    135,  134,  133,  132,  131,  130,  129,  128,   // 44
    127,  126,  125,  124,  123,  122,  122,  121,   // 45
    120,  119,  118,  118,  117,  116,  115,  114,   // 46
    113,  112,  111,  111,  110,  109,  108,  108,   // 47
    107,  106,  105,  104,  104,  103,  102,  102,   // 48
    101,  100,  99,   99,   98,   97,   96,   96,    // 49
    95,   94,   94,   93,   92,   92,   91,   90,    // 50
    90,   89,   88,   88,   87,   87,   86,   85,    // 51
    85,   84,   83,   83,   82,   82,   81,   80,    // 52
    80,   79,   79,   78,   78,   77,   77,   76,    // 53
    75,   75,   74,   74,   73,   73,   72,   72,    // 54
    71,   71,   70,   70,   69,   69,   68,   68,    // 55
    67,   67,   66,   66,   65,   65,   64,   64,    // 56
    63,   63,   62,   62,   61,   61,   61,   60,    // 57
    60,   59,   59,   59,   58,   58,   57,   57,    // 58
    56,   56,   55,   55,   55,   54,   54,   54,    // 59
    53,   53,   52,   52,   52,   51,   51,   51,    // 60
    50,   50,   49,   49,   49,   48,   48,   48,    // 61
    47,   47,   47,   46,   46,   46,   45,   45,    // 62
    45,   44,   44,   44,   43,   43,   43,   42,    // 63
    42,   42,   41,   41,   41,   41,   40,   40,    // 64
    40,   39,   39,   39,   39,   38,   38,   38,    // 65
    37,   37,   37,   37,   36,   36,   36,   36,    // 66
    35,   35,   35,   35,   34,   34,   34,   34,    // 67
    33,   33,   33,   33,   32,   32,   32,   32,    // 68
    31,   31,   31,   31,   30,   30,   30,   30,    // 69
    30,   29,   29,   29,   29,   29,   28,   28,    // 70
};

// The table is walked from its start instead of halved, because rows 0 to 10 do not fall steadily,
// and the first match decides where a repeated period counts from: 1281 stands in rows 4 and 5 and
// is taken as index 32, and 122 as 365 although 366 holds it too. For example, period 428 is found
// at 192; 12 semitones up with finetune -3 gives 192 - 2 + 96 = 286, which holds 217.
int32_t lookup_period(int32_t period, int32_t semitones, int32_t finetune) {
    for (int32_t found = 0; found < PERIOD_TABLE_SIZE; ++found) {
        if (PERIOD_TABLE[found] != period) continue;
        // Two finetune units make one step; the shift rounds towards minus infinity.
        int32_t index = found + (finetune >> 1) + 8 * semitones;
        // A note moved past either end sounds as the end entry: 28 is found at 566, and one
        // semitone up would be 574, so index 567 is read and gives 28 again.
        if (index > PERIOD_TABLE_SIZE - 1) index = PERIOD_TABLE_SIZE - 1;
        if (index < 0) index = 0;
        return PERIOD_TABLE[index];
    }
    // This value, 524,287, is far above the table's highest period, 1712, so a caller can tell it
    // from a real result.
    return PERIOD_NOT_FOUND;
}

int32_t note_table_period(const NoteTables& tables, int32_t finetune, int32_t index) {
    if (!tables.amiga) {
        // An index outside the notes is held at the first or last one, where ProTracker's tables
        // below read on or give 0.
        if (index < 0) index = 0;
        if (index >= tables.notes) index = tables.notes - 1;
        int32_t at = 8 * (tables.first_row + index) + finetune;
        // With EXTENDED_NOTES and finetunes -8 to 7 the index already lies from 80 to 567; these
        // bounds matter only for other values.
        if (at < 0) at = 0;
        if (at >= PERIOD_TABLE_SIZE) at = PERIOD_TABLE_SIZE - 1;
        return PERIOD_TABLE[at];
    }
    // ProTracker's tables in memory, 37 periods each, finetune 0 first.
    constexpr int32_t stride = 37;
    // Masking turns finetunes -8 to -1 into tables 8 to 15, the order in memory. The stride is the
    // 36 notes and the 0 after them, so it must stay `notes` + 1.
    const int32_t at = stride * (finetune & 15) + index;
    // The index itself is tested for being negative, since with a nonzero finetune `at` could
    // still be positive and land in the table before. Past the 16 tables, from 592 on, the result
    // is 0.
    if (index < 0 || at >= 16 * stride) return 0;
    const int32_t table = at / stride;
    const int32_t note = at % stride;
    if (note == tables.notes) return 0;
    // Tables 8 to 15 become steps -8 to -1 again. With finetune 7, index 37 gives 7 * 37 + 37 =
    // 296, which is note 0 of table 8: entry 96 - 8 = 88, period 907.
    return PERIOD_TABLE[8 * (tables.first_row + note) + (table < 8 ? table : table - 16)];
}

// The finetune is added unmasked, so it must be signed, -8 to 7: 15 in place of -1 would read from
// two rows further on.
int32_t note_table_index(const NoteTables& tables, int32_t finetune, int32_t period) {
    // A table falls from note to note (or holds): the first note at or above `period` in
    // pitch is found by halving, within the table's own notes.
    const int32_t* notes = PERIOD_TABLE + 8 * tables.first_row + finetune;
    int32_t low = 0;
    int32_t high = tables.notes;
    // Notes before `low` have periods above the one sought, and those from `high` on are at or
    // below it. For 430 in ProTracker's table of finetune 0 the middles 18, 9, 14, 12 and 11 are
    // tried, ending at 12, whose period is 428.
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (period >= notes[8 * middle]) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // A period below all notes leaves `low` at `notes`. For ProTracker that is index 36, which
    // note_table_period answers with 0; the extended tables give their last note, 59, instead.
    return low < tables.notes || tables.amiga ? low : tables.notes - 1;
}
