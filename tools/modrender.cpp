// SPDX-License-Identifier: MIT
// modrender: renders module files to 16-bit stereo sound files at the build's rate,
// exactly as the player would play them.
//
//   modrender48 [OPTIONS] IN [OUT]
//   modrender48 [OPTIONS] -o FOLDER IN...
//   modrender48 [OPTIONS] --stems FOLDER IN...
//   modrender48 [--rules RULES] --info FILE...

#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "modplayer/modplayer.h"
#include "module_info.h"
#include "output_file.h"
#include "render_options.h"
#include "sound_file.h"

namespace {

// Frames asked of the library per call; any count renders the same frames. Each call's
// frames go to every output in one write.
constexpr size_t CALL_FRAMES = 16384;

// One sound file of a render: the mix, or one channel alone.
struct Track {
    std::string path;
    int channel = -1;  // -1: the mix
    OutputFile file;
    SoundWriter writer;
};

// Writes a line "<frames> <order> <row>" to the timeline for each row that starts in
// the output.
struct TimelineWriter {
    std::FILE* stream = nullptr;
    int64_t frame_limit = 0;  // rows starting at or after it are not in the output
    int error = 0;            // errno of the first failed line

    static void on_row_start(void* context, const modplayer_row_start* start) {
        auto& timeline = *static_cast<TimelineWriter*>(context);
        if (start->frame >= timeline.frame_limit) return;
        if (std::fprintf(timeline.stream, "%lld %d %d\n", static_cast<long long>(start->frame), start->order,
                         start->row) < 0 &&
            timeline.error == 0) {
            timeline.error = errno;
        }
    }

    // The last line: where one pass of the song ends and where it goes on.
    void write_end(const struct modplayer_info& info) {
        const long long end = static_cast<long long>(info.pass_frames);
        const int written = info.pass_limited
                                ? std::fprintf(stream, "# end %lld loop - - -\n", end)
                                : std::fprintf(stream, "# end %lld loop %d %d %lld\n", end, info.loop_order,
                                               info.loop_row, static_cast<long long>(info.loop_frame));
        if (written < 0 && error == 0) error = errno;
    }
};

// How an output is named in messages.
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : path; }

// The name that an input's files take in a folder: the input's file name without its
// extension, NAME for an Amiga name mod.NAME, "stdin" for standard input.
std::string output_stem(const char* input) {
    if (std::strcmp(input, "-") == 0) return "stdin";
    std::string name = input;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > 4 && strncasecmp(name.c_str(), "mod.", 4) == 0) return name.substr(4);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The sound files of one input.
std::vector<std::unique_ptr<Track>> tracks_for(const RenderOptions& options, const char* input, int channel_count) {
    std::vector<std::unique_ptr<Track>> tracks;
    const std::string extension = std::string(".") + sound_format_name(options.format);
    const auto add = [&](const std::string& path, int channel) {
        tracks.push_back(std::make_unique<Track>());
        tracks.back()->path = path;
        tracks.back()->channel = channel;
    };
    switch (options.target) {
        case RenderOptions::Target::FILE: add(options.output, -1); break;
        case RenderOptions::Target::FOLDER: add(in_folder(options.output, output_stem(input) + extension), -1); break;
        case RenderOptions::Target::STEMS:
            for (int n = 0; n < channel_count; ++n) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "-ch%02d", n + 1);
                add(in_folder(options.output, output_stem(input) + suffix + extension), n);
            }
            add(in_folder(options.output, output_stem(input) + "-mix" + extension), -1);
            break;
    }
    return tracks;
}

bool same_existing_file(const std::string& a, const std::string& b) {
    return a != "-" && b != "-" && same_file(a.c_str(), b.c_str());
}

// Why the outputs cannot be written without destroying a file that the renderer did
// not make, or "": an output that is the input module, through a link or not, one
// existing regular file as a sound file and the timeline, or the file of an earlier
// input of this run. Sets `path` to the output concerned.
std::string overlap_problem(const RenderOptions& options, const char* input,
                            const std::vector<std::unique_ptr<Track>>& tracks, const std::set<std::string>& taken,
                            std::string& path) {
    std::vector<std::string> outputs;
    for (const auto& track : tracks) outputs.push_back(track->path);
    if (options.timeline_path) outputs.push_back(options.timeline_path);
    for (const std::string& output : outputs) {
        path = output;
        if (same_existing_file(output, input)) return "is the input module; not writing over it";
        if (taken.count(output)) return "is the output of an earlier input; not writing over it";
    }
    if (!options.timeline_path) return "";
    const std::string timeline = options.timeline_path;
    path = timeline;
    for (const auto& track : tracks) {
        struct stat status;
        const bool one_file = track->path != "-" && stat(track->path.c_str(), &status) == 0
                                  ? S_ISREG(status.st_mode) && same_file(track->path.c_str(), timeline.c_str())
                                  : track->path == timeline || same_new_file(track->path.c_str(), timeline.c_str());
        if (one_file) return "is both the sound file and the timeline";
    }
    if (is_standard_output(timeline.c_str())) {
        for (const auto& track : tracks) {
            if (is_standard_output(track->path.c_str())) return "standard output takes the sound already";
        }
    }
    return "";
}

// Where the sample lines go: standard output, unless an output goes there.
std::FILE* sample_line_stream(const RenderOptions& options, const std::vector<std::unique_ptr<Track>>& tracks) {
    if (options.quiet) return nullptr;
    if (options.timeline_path && is_standard_output(options.timeline_path)) return stderr;
    for (const auto& track : tracks) {
        if (is_standard_output(track->path.c_str())) return stderr;
    }
    return stdout;
}

// Prints the line of each sample, as the player does when it loads the module.
void print_sample_lines(const modplayer* player, std::FILE* out) {
    if (!out) return;
    char line[128];
    // The numbers run from 1; the first past the module's samples is refused.
    for (int n = 1; modplayer_sample_line(player, n, line, sizeof line) >= 0; ++n) std::fprintf(out, "%s\n", line);
    std::fflush(out);
}

void discard_all(std::vector<std::unique_ptr<Track>>& tracks, OutputFile& timeline) {
    discard_output(timeline);
    for (auto& track : tracks) discard_output(track->file);
}

// Renders `frames` frames of the module open in `player` into the tracks, all opened.
// Returns the track that failed, or null.
Track* render_frames_into(modplayer* player, int channel_count, int64_t frames,
                          std::vector<std::unique_ptr<Track>>& tracks, bool stems) {
    std::vector<int16_t> mix(2 * CALL_FRAMES);
    std::vector<std::vector<int16_t>> channels(stems ? size_t(channel_count) : 0,
                                               std::vector<int16_t>(2 * CALL_FRAMES));
    std::vector<int16_t*> channel_frames;
    for (auto& own : channels) channel_frames.push_back(own.data());
    for (int64_t written = 0; written < frames;) {
        const size_t count = frames - written < int64_t(CALL_FRAMES) ? size_t(frames - written) : CALL_FRAMES;
        if (stems) {
            if (modplayer_render_channels(player, mix.data(), channel_frames.data(), count) != count) {
                return tracks.front().get();
            }
        } else {
            modplayer_render(player, mix.data(), count);
        }
        for (auto& track : tracks) {
            const int16_t* samples = track->channel < 0 ? mix.data() : channel_frames[size_t(track->channel)];
            if (!track->writer.write(samples, count)) return track.get();
        }
        written += int64_t(count);
    }
    return nullptr;
}

// The first output that failed, and why (the system's reason, or libsndfile's; empty
// when there is none to give).
struct Failure {
    bool failed = false;  // apart from the name, which may be empty
    std::string name;
    std::string reason;

    void note(const std::string& output, const std::string& why) {
        if (failed) return;
        failed = true;
        name = output;
        reason = why;
    }
};

std::string error_text(int error) { return error != 0 ? std::strerror(error) : ""; }

// Ends every output of a render whose frames `failed` (a track, or null), and puts
// them all in place when all are complete; returns the first that failed. Every
// existing file stays as it was unless every output is complete.
Failure finish_outputs(const RenderOptions& options, std::vector<std::unique_ptr<Track>>& tracks, Track* failed,
                       OutputFile& timeline_file, int timeline_error) {
    Failure failure;
    // Only a timeline that was given can fail.
    const std::string timeline_name = options.timeline_path ? options.timeline_path : "";
    if (failed) failure.note(failed->path, failed->writer.error());
    for (auto& track : tracks) {
        const bool finished = track->writer.close();
        const bool closed = close_output(track->file);
        if (!finished) failure.note(track->path, track->writer.error());
        if (!closed) failure.note(track->path, error_text(track->file.error));
    }
    if (!close_output(timeline_file) || timeline_error != 0) {
        failure.note(timeline_name, error_text(timeline_error ? timeline_error : timeline_file.error));
    }
    if (failure.failed) return failure;
    if (!commit_output(timeline_file)) {
        failure.note(timeline_name, error_text(timeline_file.error));
        return failure;
    }
    for (auto& track : tracks) {
        if (!commit_output(track->file)) {
            failure.note(track->path, error_text(track->file.error));
            break;
        }
    }
    return failure;
}

// Renders the module open in `player`, read from `input`, as `options` say; returns
// the exit status. The outputs of this render join `taken`.
int render_module(const char* program, const RenderOptions& options, const char* input, modplayer* player,
                  std::set<std::string>& taken) {
    struct modplayer_info info;
    info.size = sizeof info;
    // Finds one pass of the song, which sizes a default render before its first frame.
    if (const int error = modplayer_info(player, &info); error != MODPLAYER_OK) {
        report(program, input_name(input), modplayer_error_text(error));
        return 1;
    }
    const int64_t frames = options.frames >= 0 ? options.frames : info.pass_frames;
    std::vector<std::unique_ptr<Track>> tracks = tracks_for(options, input, info.channel_count);

    std::string overlapping;
    if (const std::string problem = overlap_problem(options, input, tracks, taken, overlapping); !problem.empty()) {
        report(program, output_name(overlapping), problem);
        return 1;
    }
    for (const auto& track : tracks) taken.insert(track->path);

    OutputFile timeline_file;
    for (auto& track : tracks) {
        std::string problem = open_output(track->path.c_str(), "wb", track->file);
        if (problem.empty() &&
            !track->writer.open(fileno(track->file.stream), !track->file.direct(), options.format, frames)) {
            problem = "could not write the output: " + track->writer.error();
        }
        if (!problem.empty()) {
            report(program, output_name(track->path), problem);
            discard_all(tracks, timeline_file);
            return 1;
        }
    }
    if (options.timeline_path) {
        if (const std::string problem = open_output(options.timeline_path, "w", timeline_file); !problem.empty()) {
            report(program, output_name(options.timeline_path), problem);
            discard_all(tracks, timeline_file);
            return 1;
        }
    }

    print_sample_lines(player, sample_line_stream(options, tracks));

    TimelineWriter timeline{timeline_file.stream, frames};
    modplayer_set_mute_mask(player, options.mute_mask);
    modplayer_set_interpolation(player, options.interpolate ? 1 : 0);
    if (timeline.stream) modplayer_set_row_callback(player, &TimelineWriter::on_row_start, &timeline);
    Track* failed =
        render_frames_into(player, info.channel_count, frames, tracks, options.target == RenderOptions::Target::STEMS);
    if (timeline.stream) timeline.write_end(info);

    const Failure failure = finish_outputs(options, tracks, failed, timeline_file, timeline.error);
    if (!failure.failed) return 0;
    report(program, output_name(failure.name),
           "could not write the output" + (failure.reason.empty() ? "" : ": " + failure.reason));
    discard_all(tracks, timeline_file);
    return 1;
}

int render_input(const char* program, const RenderOptions& options, const char* input, std::set<std::string>& taken) {
    const char* problem = nullptr;
    modplayer* player = open_module(input, options.rules, problem);
    if (!player) {
        report(program, input_name(input), problem);
        return 1;
    }
    const int status = render_module(program, options, input, player, taken);
    modplayer_close(player);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away fails the writes, which are reported; the signal would end
    // the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    const RenderOptions options = parse_render_options(argc, argv);
    if (options.info) return print_module_infos(argv[0], options.inputs, options.rules);

    if (options.target == RenderOptions::Target::STEMS) {
        struct stat status;
        const bool found = stat(options.output.c_str(), &status) == 0;
        if (!found || !S_ISDIR(status.st_mode)) {
            report(argv[0], options.output, found ? "not a folder" : std::strerror(errno));
            return 1;
        }
    }
    // Several files, into a folder: each one's progress on a terminal.
    const bool progress = options.target != RenderOptions::Target::FILE && isatty(STDERR_FILENO);
    std::set<std::string> taken;
    int status = 0;
    for (size_t k = 0; k < options.inputs.size(); ++k) {
        if (progress) {
            std::fflush(stdout);
            std::fprintf(stderr, "[%zu/%zu] %s\n", k + 1, options.inputs.size(),
                         shown(input_name(options.inputs[k])).c_str());
        }
        if (render_input(argv[0], options, options.inputs[k], taken) != 0) status = 1;
    }
    return status;
}
