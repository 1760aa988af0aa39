#include "module_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module_file.h"
#include "player.h"
#include "song_end.h"

namespace {

constexpr size_t SIGNATURE_OFFSET = 1080;

// The finetune byte's low four bits, a signed value from -8 to 7.
int32_t signed_finetune(uint8_t finetune) {
    return (finetune & 0x08) != 0 ? int32_t(finetune & 0x0F) - 16 : finetune & 0x0F;
}

void print_samples(const PlayerState& state) {
    int32_t with_data = 0;
    for (int32_t n = 1; n <= state.sample_count; ++n) with_data += state.sample_headers[n]->length != 0 ? 1 : 0;
    std::printf("  samples with data: %d\n", with_data);
    if (with_data == 0) return;
    std::printf("    %2s  %-22s  %6s  %8s  %6s  %10s  %11s\n", "#", "name", "length", "finetune", "volume",
                "loop start", "loop length");
    for (int32_t n = 1; n <= state.sample_count; ++n) {
        const SampleHeader& header = *state.sample_headers[n];
        if (header.length == 0) continue;
        std::printf("    %2d  %-22s  %6u  %8d  %6u", n, printable_name(header.name, sizeof header.name).c_str(),
                    unsigned(header.length) * 2, signed_finetune(header.finetune), unsigned(header.default_volume));
        // A loop of 0 or 1 words is no loop.
        if (header.loop_length > 1) {
            std::printf("  %10u  %11u\n", unsigned(header.loop_start) * 2, unsigned(header.loop_length) * 2);
        } else {
            std::printf("  %10s  %11s\n", "-", "-");
        }
    }
}

void print_playing_time(PlayerState& state) {
    bool capped = false;
    const int64_t frames = song_pass_frames(state, capped);
    const int64_t centiseconds = frames * 100 / OUTPUT_RATE;
    std::printf("  playing time: %lld.%02lld s (%lld frames at %d frames/s)%s\n",
                static_cast<long long>(centiseconds / 100), static_cast<long long>(centiseconds % 100),
                static_cast<long long>(frames), OUTPUT_RATE,
                capped ? ", the 30-minute limit: no row has started twice" : "");
}

// Returns null, or why the file is refused. A blank line goes before the
// description when `separate` is set.
const char* print_module_info(const char* path, bool separate) {
    ModuleImage image;
    if (const char* problem = read_module_file(path, image)) return problem;
    static PlayerState state;
    load_module_quietly(state, image);

    std::printf("%s%s\n", separate ? "\n" : "", path);
    std::printf("  title: %s\n", printable_name(state.title, sizeof state.title).c_str());
    if (state.sample_count == 31) {
        const char* signature = reinterpret_cast<const char*>(image.bytes + SIGNATURE_OFFSET);
        std::printf("  form: 31 samples, signature \"%s\"\n", printable_name(signature, 4).c_str());
    } else {
        std::printf("  form: 15 samples, no signature\n");
    }
    std::printf("  channels: %d\n", state.channel_count);
    std::printf("  song: %d positions, %d patterns\n", state.song_length, state.last_pattern + 1);
    print_samples(state);
    print_playing_time(state);
    LocalFree(image.bytes);
    return nullptr;
}

}  // namespace

std::string printable_name(const char* text, size_t size) {
    // The player's own rule, as its console lines follow it.
    std::string name(size + 1, '\0');
    copy_printable(text, size, name.data());
    name.resize(std::strlen(name.c_str()));
    return name;
}

int print_module_infos(const char* program, const std::vector<const char*>& paths) {
    int status = 0;
    bool described = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (const char* problem = print_module_info(paths[i], described)) {
            // Standard output first, so that the lines keep their order on a terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", program, paths[i], problem);
            status = 1;
        } else {
            described = true;
        }
    }
    return status;
}
