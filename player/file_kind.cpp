// SPDX-License-Identifier: MIT
#include "file_kind.h"

#include <cstring>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr FileKind TEXT = {"a text file", false};
constexpr FileKind EMPTY = {"an empty file", false};
constexpr FileKind MP3 = {"an MP3 sound file", false};
constexpr FileKind LHA = {"an LHA archive", false};

// Bytes that a kind of file holds at a fixed place, most of them at its start.
struct Mark {
    size_t offset;
    std::string_view bytes;
    FileKind kind;
};

// Marks of four bytes or more, or of bytes that no text holds: looked for first. A PDF
// may be all letters, and is still named for its mark.
constexpr Mark MARKS[] = {
    {0, "Extended Module: "sv, {"an XM module", true}},
    {44, "SCRM"sv, {"an S3M module", true}},
    {0, "IMPM"sv, {"an IT module", true}},
    {0, "MTM\x10"sv, {"an MTM module", true}},
    {0, "OKTASONG"sv, {"an Oktalyzer module", true}},
    {0, "MMD0"sv, {"a MED module", true}},
    {0, "MMD1"sv, {"a MED module", true}},
    {0, "MMD2"sv, {"a MED module", true}},
    {0, "MMD3"sv, {"a MED module", true}},
    {20, "!Scream!\x1A"sv, {"an STM module", true}},
    {0, "MThd"sv, {"a MIDI file", false}},
    {0, "fLaC"sv, {"a FLAC sound file", false}},
    {0, "OggS"sv, {"an Ogg sound file", false}},
    {0, "PK\x03\x04"sv, {"a ZIP archive", false}},
    {0, "PK\x05\x06"sv, {"a ZIP archive", false}},
    {0, "\x1F\x8B"sv, {"a gzip-compressed file", false}},
    {0, "\xFD\x37zXZ\0"sv, {"an xz-compressed file", false}},
    {0, "7z\xBC\xAF\x27\x1C"sv, {"a 7-Zip archive", false}},
    {0, "Rar!\x1A\x07"sv, {"a RAR archive", false}},
    {257, "ustar"sv, {"a tar archive", false}},
    {0, "PP20"sv, {"a file packed with PowerPacker", false}},
    {0, "%PDF-"sv, {"a PDF document", false}},
    {0, "\x89PNG\r\n\x1A\n"sv, {"a PNG image", false}},
    {0, "\xFF\xD8\xFF"sv, {"a JPEG image", false}},
    {0, "GIF87a"sv, {"a GIF image", false}},
    {0, "GIF89a"sv, {"a GIF image", false}},
    {0, "\x7F\x45LF"sv, {"an ELF program or library", false}},
    // A text in UTF-16 begins with its byte order mark.
    {0, "\xFF\xFE"sv, TEXT},
    {0, "\xFE\xFF"sv, TEXT},
};

// Marks that are letters a text may begin with: looked for once the file is no text.
constexpr Mark LETTER_MARKS[] = {
    {0, "MZ"sv, {"a Windows or DOS program", false}},
    {0, "ID3"sv, MP3},
    {0, "BZh"sv, {"a bzip2-compressed file", false}},
};

// Only so much of a text is looked at: its kind shows long before.
constexpr size_t TEXT_SPAN = 64 * 1024;

bool holds_mark(const uint8_t* bytes, size_t length, const Mark& mark) {
    return mark.offset <= length && length - mark.offset >= mark.bytes.size() &&
           std::memcmp(bytes + mark.offset, mark.bytes.data(), mark.bytes.size()) == 0;
}

// The form of each sound file of the RIFF and IFF families is named after their
// chunk's name: "RIFF" or "FORM", a length, then the form.
const FileKind* chunk_file_kind(const uint8_t* bytes, size_t length) {
    static constexpr FileKind WAV = {"a WAV sound file", false};
    static constexpr FileKind AIFF = {"an AIFF sound file", false};
    static constexpr FileKind IFF_SAMPLE = {"an IFF sound sample", false};
    if (length < 12) return nullptr;
    const std::string_view chunk(reinterpret_cast<const char*>(bytes), 4);
    const std::string_view form(reinterpret_cast<const char*>(bytes) + 8, 4);
    if (chunk == "RIFF" && form == "WAVE") return &WAV;
    if (chunk == "FORM" && (form == "AIFF" || form == "AIFC")) return &AIFF;
    if (chunk == "FORM" && form == "8SVX") return &IFF_SAMPLE;
    return nullptr;
}

// An MPEG audio frame without a tag before it: eleven bits of sync, a layer (never 0)
// and a bit rate that is not the forbidden one.
bool starts_with_mpeg_frame(const uint8_t* bytes, size_t length) {
    return length >= 3 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0 &&
           (bytes[2] & 0xF0) != 0xF0;
}

// An LHA archive's first header names its method at byte 2: "-lh5-", "-lz4-" and so on.
bool starts_with_lha_header(const uint8_t* bytes, size_t length) {
    return length >= 7 && bytes[2] == '-' && bytes[3] == 'l' && (bytes[4] == 'h' || bytes[4] == 'z') && bytes[6] == '-';
}

// Whether the start of the file is text: letters and punctuation, tabs, line and page
// ends, escapes (of ANSI art) and bytes above 0x7F (UTF-8, or an 8-bit code page), but
// no zero byte and no other control. A module always holds zero bytes in its header.
bool is_text(const uint8_t* bytes, size_t length) {
    const size_t span = length < TEXT_SPAN ? length : TEXT_SPAN;
    for (size_t i = 0; i < span; ++i) {
        const uint8_t byte = bytes[i];
        const bool control =
            byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r' && byte != 0x1B;
        if (control || byte == 0x7F) return false;
    }
    return span > 0;
}

}  // namespace

const FileKind* recognise_file_kind(const uint8_t* bytes, size_t length) {
    if (length == 0) return &EMPTY;
    for (const Mark& mark : MARKS) {
        if (holds_mark(bytes, length, mark)) return &mark.kind;
    }
    if (const FileKind* kind = chunk_file_kind(bytes, length)) return kind;
    if (is_text(bytes, length)) return &TEXT;
    for (const Mark& mark : LETTER_MARKS) {
        if (holds_mark(bytes, length, mark)) return &mark.kind;
    }
    if (starts_with_mpeg_frame(bytes, length)) return &MP3;
    if (starts_with_lha_header(bytes, length)) return &LHA;
    return nullptr;
}
