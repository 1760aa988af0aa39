// SPDX-License-Identifier: MIT
#include "module_forms.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns the four bytes at offset 1080 into a description of the module: sample count, channel
// count, pattern layout and display name. The tag is looked up in one of two tables, chosen by the
// rules; under the trackers' rules a tag missing from the table is then parsed for a channel
// number. A channel count of 0 means that nothing matched, and the loader's header_layout then
// takes the 15-sample form instead. No state is kept between calls.
constexpr size_t SIGNATURE_AT = 1080;

struct Signature {
    // Four characters and the terminator; comparisons take the first four only, since the bytes
    // from a file have no terminator.
    char tag[5];
    int32_t channel_count;
    FormFamily family;
    const char* tracker;
};

// The players' nine signatures, as they name them.
constexpr Signature PLAYER_SIGNATURES[] = {
    {"M.K.", 4, FormFamily::PROTRACKER, "ProTracker"},     {"FLT4", 4, FormFamily::STARTREKKER, "Startrekker"},
    {"FLT6", 6, FormFamily::STARTREKKER, "Startrekker"},   {"FLT8", 8, FormFamily::STARTREKKER, "Startrekker"},
    {"6CHN", 6, FormFamily::MULTICHANNEL, "FastTracker"},  {"8CHN", 8, FormFamily::MULTICHANNEL, "FastTracker"},
    {"10CH", 10, FormFamily::MULTICHANNEL, "FastTracker"}, {"14CH", 14, FormFamily::MULTICHANNEL, "FastTracker"},
    {"16CH", 16, FormFamily::MULTICHANNEL, "FastTracker"},
};

// The fixed tags of the trackers' rules; the numbered ones follow in tracker_form.
constexpr Signature TRACKER_SIGNATURES[] = {
    {"M.K.", 4, FormFamily::PROTRACKER, "ProTracker"},
    {"M!K!", 4, FormFamily::PROTRACKER, "ProTracker"},  // more than 64 patterns
    {"PATT", 4, FormFamily::PROTRACKER, "ProTracker"},  // ProTracker 3.6
    {"NSMS", 4, FormFamily::PROTRACKER, "Unknown tracker"},
    {"LARD", 4, FormFamily::PROTRACKER, "Unknown tracker"},
    {"M&K!", 4, FormFamily::NOISETRACKER, "NoiseTracker"},
    {"N.T.", 4, FormFamily::NOISETRACKER, "NoiseTracker"},
    {"FEST", 4, FormFamily::NOISETRACKER, "His Master's Noise"},
    {"OKTA", 8, FormFamily::MULTICHANNEL, "Oktalyzer"},
    {"OCTA", 8, FormFamily::MULTICHANNEL, "Oktalyzer"},
    {"CD61", 6, FormFamily::MULTICHANNEL, "Octalyser"},
    {"CD81", 8, FormFamily::MULTICHANNEL, "Octalyser"},
};

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The loader compares the finished name with "ProTracker M.K." before it looks for a Mod's Grave
// file, so a change to this format or to that tracker name must be made there too.
ModuleForm form_named(int32_t channel_count, FormFamily family, const char* tracker, const uint8_t* tag) {
    ModuleForm form{31, channel_count, family, channel_count, {}};
    std::snprintf(form.name, sizeof form.name, "%s %.4s", tracker, reinterpret_cast<const char*>(tag));
    // Fewer block channels than channels tells the loader that each 8-channel pattern is stored as
    // two 4-channel ones, 1,024 bytes each.
    if (std::memcmp(tag, "FLT8", 4) == 0 || std::memcmp(tag, "EXO8", 4) == 0) form.block_channels = 4;
    return form;
}

// The numbered tags: xCHN, xxCH and xxCN (channels 1 to 32: a mute mask has 32 bits),
// FA04 to FA08, FLTx and EXOx, TDZx.
ModuleForm numbered_form(const uint8_t* tag) {
    int32_t channels = 0;
    const char* tracker = "";
    FormFamily family = FormFamily::MULTICHANNEL;
    if (is_digit(tag[0]) && std::memcmp(tag + 1, "CHN", 3) == 0) {
        channels = tag[0] - '0';
        tracker = "FastTracker";
    } else if (is_digit(tag[0]) && is_digit(tag[1]) &&
               (std::memcmp(tag + 2, "CH", 2) == 0 || std::memcmp(tag + 2, "CN", 2) == 0)) {
        channels = (tag[0] - '0') * 10 + (tag[1] - '0');
        tracker = "FastTracker";
    } else if (std::memcmp(tag, "FA0", 3) == 0 && tag[3] >= '4' && tag[3] <= '8') {
        channels = tag[3] - '0';
        tracker = "Digital Tracker";
    } else if ((std::memcmp(tag, "FLT", 3) == 0 || std::memcmp(tag, "EXO", 3) == 0) && tag[3] >= '4' && tag[3] <= '9') {
        channels = tag[3] - '0';
        tracker = "Startrekker";
        family = FormFamily::STARTREKKER;
    } else if (std::memcmp(tag, "TDZ", 3) == 0 && tag[3] >= '1' && tag[3] <= '9') {
        channels = tag[3] - '0';
        tracker = "TakeTracker";
    }
    // Catches a tag that no branch took, where channels is still 0, as well as numbers out of
    // range: "00CH" gives 0 and "33CH" gives 33.
    if (channels < 1 || channels > MAX_CHANNELS) return ModuleForm{31, 0, family, 0, {}};
    return form_named(channels, family, tracker, tag);
}

}  // namespace

ModuleForm soundtracker_form() { return ModuleForm{15, 4, FormFamily::SOUNDTRACKER, 4, "Soundtracker"}; }

ModuleForm form_of_signature(const uint8_t* bytes, size_t size, Rules rules) {
    uint8_t tag[4];
    // A file of 1,082 bytes yields two real bytes and two zeros. Every known tag has four non-zero
    // characters, so a tag cut short matches none.
    for (size_t i = 0; i < 4; ++i) tag[i] = SIGNATURE_AT + i < size ? bytes[SIGNATURE_AT + i] : 0;
    if (rules == Rules::PLAYER) {
        for (const Signature& signature : PLAYER_SIGNATURES) {
            if (std::memcmp(tag, signature.tag, 4) == 0) {
                // The players read every layout channel after channel.
                ModuleForm form = form_named(signature.channel_count, signature.family, signature.tracker, tag);
                // Undoes the 4 that form_named sets for FLT8, so the loader does not treat its
                // patterns as split.
                form.block_channels = form.channel_count;
                return form;
            }
        }
        return ModuleForm{31, 0, FormFamily::SOUNDTRACKER, 0, {}};
    }
    for (const Signature& signature : TRACKER_SIGNATURES) {
        if (std::memcmp(tag, signature.tag, 4) == 0) {
            return form_named(signature.channel_count, signature.family, signature.tracker, tag);
        }
    }
    return numbered_form(tag);
}
