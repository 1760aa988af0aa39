// SPDX-License-Identifier: MIT
// What a file that is no module is, from its first bytes: the marks of each kind at their
// places, a text told from a binary file, and nothing named where the bytes tell nothing.
#include "file_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "module_builder.h"

namespace {

using namespace std::string_literals;

struct KindCase {
    const char* what;
    std::string bytes;
    const char* kind;  // null: none named
    bool module = false;
};

const char* kind_of(const std::string& bytes, bool& module) {
    const FileKind* kind = recognise_file_kind(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    module = kind && kind->module;
    return kind ? kind->name : nullptr;
}

// `bytes` at `offset` of a file of zero bytes, `length` long.
std::string at(size_t offset, const std::string& bytes, size_t length = 2000) {
    std::string file(length, '\0');
    file.replace(offset, bytes.size(), bytes);
    return file;
}

TEST(FileKind, NamesEachKindByItsMarks) {
    const KindCase cases[] = {
        {"no bytes", "", "an empty file"},
        {"XM", at(0, "Extended Module: tune"), "an XM module", true},
        {"S3M: its mark at 44", at(44, "SCRM"), "an S3M module", true},
        {"IT", at(0, "IMPM"), "an IT module", true},
        {"MTM", at(0, "MTM\x10"), "an MTM module", true},
        {"MED", at(0, "MMD1"), "a MED module", true},
        {"STM: its mark at 20", at(20, "!Scream!\x1A"), "an STM module", true},
        {"WAV", at(0, "RIFF\x24\x08\0\0WAVEfmt "s), "a WAV sound file"},
        {"another RIFF form", at(0, "RIFF\x24\x08\0\0AVI LIST"s), nullptr},
        {"AIFF", at(0, "FORM\0\0\x08\x24\x41IFFCOMM"s), "an AIFF sound file"},
        {"an IFF sample", at(0, "FORM\0\0\x08\x24\x38SVXVHDR"s), "an IFF sound sample"},
        {"FLAC", at(0, "fLaC\x80"), "a FLAC sound file"},
        {"Ogg", at(0, "OggS"), "an Ogg sound file"},
        {"MP3 with its tag", at(0, "ID3\x03"), "an MP3 sound file"},
        {"MP3 frames alone", at(0, "\xFF\xFB\x90\x64"), "an MP3 sound file"},
        {"the sync of a frame of no layer", at(0, "\xFF\xF1\x50\x80"), nullptr},
        {"MIDI", at(0, "MThd\0\0\0\x06"s), "a MIDI file"},
        {"ZIP", at(0, "PK\x03\x04"), "a ZIP archive"},
        {"an empty ZIP", at(0, "PK\x05\x06"), "a ZIP archive"},
        {"gzip", at(0, "\x1F\x8B\x08"), "a gzip-compressed file"},
        {"bzip2", at(0, "BZh91AY&SY\x01"), "a bzip2-compressed file"},
        {"xz", at(0, "\xFD\x37zXZ\0"s), "an xz-compressed file"},
        {"7-Zip", at(0, "7z\xBC\xAF\x27\x1C"), "a 7-Zip archive"},
        {"RAR", at(0, "Rar!\x1A\x07\x01"), "a RAR archive"},
        {"LHA", at(0, "\x24\x10-lh5-\x40"), "an LHA archive"},
        {"tar: its mark at 257", at(257, "ustar"), "a tar archive"},
        {"PowerPacker", at(0, "PP20"), "a file packed with PowerPacker"},
        {"a PDF all of text", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n%%EOF\n", "a PDF document"},
        {"PNG", at(0, "\x89PNG\r\n\x1A\n"), "a PNG image"},
        {"JPEG", at(0, "\xFF\xD8\xFF\xE0"), "a JPEG image"},
        {"GIF", at(0, "GIF89a"), "a GIF image"},
        {"ELF", at(0, "\x7F\x45LF\x02\x01"), "an ELF program or library"},
        {"Windows", at(0, "MZ\x90\0"s), "a Windows or DOS program"},
        {"a text in UTF-16", "\xFF\xFEh\0i\0"s, "a text file"},
    };
    for (const KindCase& c : cases) {
        bool module = false;
        const char* kind = kind_of(c.bytes, module);
        if (c.kind == nullptr) {
            EXPECT_EQ(kind, nullptr) << c.what << ": " << kind;
            continue;
        }
        ASSERT_NE(kind, nullptr) << c.what;
        EXPECT_STREQ(kind, c.kind) << c.what;
        EXPECT_EQ(module, c.module) << c.what;
    }
}

// A text is letters, punctuation and line ends, in any 8-bit code page or UTF-8; one zero
// byte or other control byte in its first 64 KB makes the file no text. Marks that are
// letters (MZ, ID3, BZh) name a file only when it is no text.
TEST(FileKind, TellsATextFromABinaryFile) {
    const std::string line = "Notes on the tune\tkept with it.\r\n";
    std::string long_text;
    while (long_text.size() <= 64 * 1024) long_text += line;
    const KindCase cases[] = {
        {"a line", line, "a text file"},
        {"a page end and an escape of ANSI art", "\x1B[1mtitle\x1B[0m\f", "a text file"},
        {"UTF-8 and Latin-1 letters", "K\xC3\xBC\x63he, K\xFC\x63he\n", "a text file"},
        {"a text that begins with MZ", "MZ is a tune of mine\n", "a text file"},
        {"a text that begins with ID3", "ID3 tags are for MP3 files\n", "a text file"},
        {"a zero byte", line + '\0' + line, nullptr},
        {"a control byte", line + '\x01' + line, nullptr},
        {"a DEL", line + '\x7F' + line, nullptr},
        {"a zero byte beyond the first 64 KB", long_text + '\0', "a text file"},
        {"a zero byte at the end of the first 64 KB", long_text.substr(0, 64 * 1024 - 1) + '\0', nullptr},
    };
    for (const KindCase& c : cases) {
        bool module = false;
        const char* kind = kind_of(c.bytes, module);
        if (c.kind == nullptr) {
            EXPECT_EQ(kind, nullptr) << c.what << ": " << kind;
        } else {
            EXPECT_STREQ(kind, c.kind) << c.what;
        }
    }
}

// Modules themselves are no kind of file that the bytes name: their headers hold zero bytes.
TEST(FileKind, NamesNoModule) {
    for (const char* signature : {"M.K.", "8CHN", ""}) {
        const std::vector<uint8_t> file = ModuleBuilder(signature)
                                              .title("Extended Module")
                                              .orders({0, 1})
                                              .sample(1, {.name = "PK", .data = ramp_data(64)})
                                              .file();
        EXPECT_EQ(recognise_file_kind(file.data(), file.size()), nullptr) << signature;
    }
    // Marks that the file does not hold whole.
    EXPECT_EQ(recognise_file_kind(reinterpret_cast<const uint8_t*>("Extended Mod\x01"), 13), nullptr);
    EXPECT_EQ(recognise_file_kind(reinterpret_cast<const uint8_t*>(std::string(46, '\x01').data()), 46), nullptr);
}

}  // namespace
