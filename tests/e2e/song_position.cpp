// SPDX-License-Identifier: MIT
// Prints where the song stands after the player has rendered a number of frames from
// the load of a module, one line "ORDER ROW" per count given, in the player's calls
// of 960 frames, so a test knows what the position line must show.
//   song_position48 MODULE FRAMES...

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "module_file.h"
#include "module_loader.h"
#include "player.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE FRAMES...\n", argv[0]);
        return 2;
    }
    ModuleImage image;
    if (const char* problem = read_module_file(argv[1], image)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], problem);
        return 1;
    }
    static PlayerState state;
    load_module_quietly(state, image, PlaySettings{OUTPUT_RATE});
    std::vector<uint32_t> frames(MIX_CALL_FRAMES);
    long long rendered = 0;
    for (int i = 2; i < argc; ++i) {
        const long long wanted = std::atoll(argv[i]);
        if (wanted < rendered) {
            std::fprintf(stderr, "%s: the counts must not decrease\n", argv[0]);
            LocalFree(image.bytes);
            return 2;
        }
        while (rendered < wanted) {
            const int32_t count = int32_t(wanted - rendered < MIX_CALL_FRAMES ? wanted - rendered : MIX_CALL_FRAMES);
            render_frames(frames.data(), state, 0, count, 0);
            rendered += count;
        }
        std::printf("%d %d\n", int(state.order_pos), int(state.row));
    }
    LocalFree(image.bytes);
    return 0;
}
