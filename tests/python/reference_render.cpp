// SPDX-License-Identifier: MIT
// The frames that the Python package is compared with, straight from the C interface:
// opens MODULE with the options given as NAME=VALUE, optionally seeks, renders FRAMES
// frames in calls of 960 and writes them raw (int16 or, with float=1, float samples in
// the machine's order) to OUT. Prints the frames delivered, the stream's frame, the
// position and whether the song ended, then one line per channel of its state.
//
//   reference_render MODULE FRAMES OUT [rate=N] [rules=N] [repeat=N] [separation=N] [gain=N]
//                    [mono=1] [interpolation=1] [mute=N] [float=1] [seek=FRAME] [order=O row=R]
#include <modplayer/modplayer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads in 64 KiB blocks until fread returns nothing. A path that cannot be opened gives the same
// empty vector as an empty file, so it is left to modplayer_open_with to judge the bytes.
std::vector<unsigned char> read_file(const char* path) {
    std::vector<unsigned char> bytes;
    if (FILE* in = std::fopen(path, "rb")) {
        unsigned char block[65536];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
        std::fclose(in);
    }
    return bytes;
}

// Gives back 1 so that main can report and leave in one statement. Exit status 1 stands for a
// failed run, 2 for a wrong command line.
int fail(const char* what, int error) {
    std::fprintf(stderr, "reference_render: %s: %s\n", what, modplayer_error_text(error));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: reference_render MODULE FRAMES OUT [NAME=VALUE...]\n", stderr);
        return 2;
    }
    modplayer_options options;
    // The library's defaults go in first, so an option that is not named on the command line keeps
    // them.
    modplayer_init_options(&options);
    bool floats = false;
    // Negative means not asked for, so seek=0 and order=0 still make their calls. A row without an
    // order has no effect.
    long long seek = -1;
    int order = -1, row = 0;
    for (int n = 4; n < argc; ++n) {
        const std::string argument = argv[n];
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // Without '=' the whole argument is the name and the value is 0. Base 0 also reads
        // hexadecimal and octal: mute=0x5 gives 5 and mute=010 gives 8, whereas FRAMES is read as
        // plain decimal.
        const long long value = equals == std::string::npos ? 0 : std::strtoll(argv[n] + equals + 1, nullptr, 0);
        if (name == "rate")
            options.rate = int(value);
        else if (name == "rules")
            options.rules = int(value);
        else if (name == "repeat")
            options.repeat_count = int(value);
        else if (name == "separation")
            options.stereo_separation = int(value);
        else if (name == "gain")
            options.gain_millibels = int(value);
        else if (name == "mono")
            options.mono = int(value);
        else if (name == "interpolation")
            options.interpolation = int(value);
        else if (name == "mute")
            options.mute_mask = uint32_t(value);
        else if (name == "float")
            floats = value != 0;
        else if (name == "seek")
            seek = value;
        else if (name == "order")
            order = int(value);
        else if (name == "row")
            row = int(value);
        else {
            std::fprintf(stderr, "reference_render: no option %s\n", name.c_str());
            return 2;
        }
    }
    const std::vector<unsigned char> bytes = read_file(argv[1]);
    int error = 0;
    modplayer* player = modplayer_open_with(bytes.data(), bytes.size(), &options, &error);
    if (!player) return fail(argv[1], error);
    // When both kinds of seek are given, the one by frame runs first and the one by order and row
    // after it.
    if (seek >= 0 && (error = modplayer_seek(player, seek)) != 0) return fail("seek", error);
    if (order >= 0 && (error = modplayer_seek_order(player, order, row)) != 0) return fail("seek_order", error);

    // Samples per frame: the buffer sizes, the write offset and the size of a file record all
    // depend on it, so it has to match what the player was opened with.
    const size_t channels = options.mono ? 1 : 2;
    const size_t frames = std::strtoull(argv[2], nullptr, 10);
    std::vector<int16_t> samples(frames * channels);
    std::vector<float> values(floats ? frames * channels : 0);
    size_t delivered = 0;
    while (delivered < frames) {
        // The last call asks only for what is left: 2000 frames are rendered as 960, 960 and 80.
        const size_t asked = frames - delivered < 960 ? frames - delivered : 960;
        // The offset counts samples, not frames: after 960 stereo frames the next call writes from
        // element 1920.
        const size_t got = floats ? modplayer_render_float(player, values.data() + delivered * channels, asked)
                                  : modplayer_render(player, samples.data() + delivered * channels, asked);
        delivered += got;
        // Fewer frames than asked for ends the rendering. Without this, a player that returns 0
        // would keep the loop going forever.
        if (got < asked) break;
    }
    FILE* out = std::fopen(argv[3], "wb");
    // The cast gives both arms a common type, as float and int16_t pointers have none.
    const void* data = floats ? static_cast<const void*>(values.data()) : samples.data();
    const size_t sample_size = floats ? sizeof(float) : sizeof(int16_t);
    // Only the delivered frames are written, one record per frame, and none delivered still leaves
    // an empty file and counts as success. fclose is checked too, since buffered data may fail to
    // reach the disk only then.
    if (!out || std::fwrite(data, sample_size * channels, delivered, out) != delivered || std::fclose(out) != 0) {
        std::fprintf(stderr, "reference_render: cannot write %s\n", argv[3]);
        return 1;
    }
    int position_order = 0, position_row = 0;
    modplayer_get_position(player, &position_order, &position_row);
    std::printf("delivered %zu frame %lld position %d %d ended %d\n", delivered,
                static_cast<long long>(modplayer_get_frame(player)), position_order, position_row,
                modplayer_song_ended(player));
    modplayer_channel_state states[32];
    const int count = modplayer_get_channel_states(player, states, 32);
    // The lines carry no channel number: the first is channel 0, and the order alone tells them
    // apart.
    for (int n = 0; n < count; ++n) {
        const modplayer_channel_state& s = states[n];
        std::printf("%d %d %d %d %d %d %d\n", s.active, s.sample, s.period, s.note, s.volume, s.pan, s.level);
    }
    modplayer_close(player);
    return 0;
}
