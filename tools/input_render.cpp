// SPDX-License-Identifier: MIT
#include "input_render.h"

#include <sys/stat.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "module_info.h"
#include "output_file.h"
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
// the output, its frames counted from the output's first.
struct TimelineWriter {
    std::FILE* stream = nullptr;
    int64_t first_frame = 0;  // the song's frame where the output begins
    int64_t frame_limit = 0;  // rows starting at or after it are not in the output
    int error = 0;            // errno of the first failed line

    static void on_row_start(void* context, const modplayer_row_start* start) {
        auto& timeline = *static_cast<TimelineWriter*>(context);
        if (start->frame >= timeline.frame_limit) return;
        if (std::fprintf(timeline.stream, "%lld %d %d\n", static_cast<long long>(start->frame - timeline.first_frame),
                         start->order, start->row) < 0 &&
            timeline.error == 0) {
            timeline.error = errno;
        }
    }

    // The last line: where one pass of the song ends and where it goes on, "-" for what
    // lies before the output.
    void write_end(const struct modplayer_info& info) {
        const auto frame = [&](int64_t song_frame) {
            return song_frame < first_frame ? std::string("-") : std::to_string(song_frame - first_frame);
        };
        const bool looped = !info.pass_limited && info.loop_frame >= first_frame;
        const std::string loop = looped ? std::to_string(info.loop_order) + " " + std::to_string(info.loop_row) + " " +
                                              frame(info.loop_frame)
                                        : "- - -";
        if (std::fprintf(stream, "# end %s loop %s\n", frame(info.pass_frames).c_str(), loop.c_str()) < 0 &&
            error == 0) {
            error = errno;
        }
    }
};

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

bool same_existing_file(const std::string& a, const std::string& b) {
    return a != "-" && b != "-" && same_file(a.c_str(), b.c_str());
}

// Whether `path` names a regular file that exists, which --no-clobber leaves alone.
bool existing_file(const std::string& path) {
    struct stat status;
    return path != "-" && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// `text` as UTF-8: as it is when it is UTF-8 already, else read as Latin-1, the
// Amiga's own character set.
std::string as_utf8(const std::string& text) {
    const auto valid = [&] {
        for (size_t k = 0; k < text.size();) {
            const auto byte = static_cast<unsigned char>(text[k]);
            const size_t length = byte < 0x80           ? 1
                                  : (byte >> 5) == 0x6  ? 2
                                  : (byte >> 4) == 0xE  ? 3
                                  : (byte >> 3) == 0x1E ? 4
                                                        : 0;
            if (length == 0 || k + length > text.size()) return false;
            for (size_t n = 1; n < length; ++n) {
                if ((static_cast<unsigned char>(text[k + n]) >> 6) != 0x2) return false;
            }
            k += length;
        }
        return true;
    };
    if (valid()) return text;
    std::string converted;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted += c;
        } else {
            converted += char(0xC0 | byte >> 6);
            converted += char(0x80 | (byte & 0x3F));
        }
    }
    return converted;
}

// The tags of a module's sound files: its title, the program that wrote them, and the
// samples' names, one a line, as trackers use them for messages.
SoundTags tags_of(const OpenModule& module) {
    SoundTags tags;
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    tags.title = as_utf8(trimmed(module.title));
    tags.encoder = std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION;
    std::string comment;
    for (const std::string& name : module.sample_names) comment += as_utf8(trimmed(name)) + "\n";
    while (!comment.empty() && comment.back() == '\n') comment.pop_back();
    tags.comment = comment;
    return tags;
}

// Fades the `count` frames from frame `first` of a render of `total` frames, as its
// last `fade` frames fade linearly to silence: each sample times the frames left after
// its own, over `fade`.
template <typename Sample>
void fade_out(Sample* samples, int channels, size_t count, int64_t first, int64_t total, int64_t fade) {
    if (fade > total) fade = total;
    const int64_t start = total - fade;
    for (size_t k = 0; k < count; ++k) {
        const int64_t frame = first + int64_t(k);
        if (frame < start) continue;
        const int64_t left = total - 1 - frame;
        for (int c = 0; c < channels; ++c) {
            Sample& sample = samples[k * size_t(channels) + size_t(c)];
            if constexpr (std::is_floating_point_v<Sample>) {
                sample = Sample(double(sample) * double(left) / double(fade));
            } else {
                sample = Sample(int64_t(sample) * left / fade);
            }
        }
    }
}

// One input's render, from the open of its module to the commit or discard of all its
// outputs.
class InputRender {
  public:
    InputRender(const RenderOptions& options, size_t index, Console& console)
        : options_(options), input_(options.inputs[index]), index_(index), messages_{console, index} {}

    int run(OutputClaims& claims);

  private:
    bool open_module();
    bool name_outputs(OutputClaims& claims);
    bool open_outputs();
    Track* render_frames();
    template <typename Sample>
    Track* render_into();
    bool finish(Track* failed);
    void discard_all();
    std::string overlap_problem(std::string& path) const;
    std::FILE* sample_line_stream() const;
    void print_sample_lines() const;

    const RenderOptions& options_;
    const char* input_;
    size_t index_;
    InputMessages messages_;

    OpenModule module_;
    struct modplayer_info info_ = {};
    int channel_count_ = 0;
    int64_t start_frame_ = 0;  // the song's frame where the output begins
    int64_t frames_ = 0;
    std::vector<std::unique_ptr<Track>> tracks_;
    bool timeline_wanted_ = false;
    OutputFile timeline_file_;
    TimelineWriter timeline_;
};

int InputRender::run(OutputClaims& claims) {
    // Only what an earlier input took is refused: an input that fails first takes nothing.
    if (!open_module() || !name_outputs(claims)) {
        claims.give_up(index_);
        return 1;
    }
    // --no-clobber may have left nothing to write.
    if (tracks_.empty() && !timeline_wanted_) return 0;
    if (!open_outputs()) return 1;
    print_sample_lines();
    return finish(render_frames()) ? 0 : 1;
}

bool InputRender::open_module() {
    const std::string name = input_name(input_);
    if (const char* problem = ::open_module(input_, library_options(options_), module_)) {
        messages_.report(name, problem);
        return false;
    }
    modplayer* player = module_.player;
    if (options_.start_order >= 0) {
        if (modplayer_seek_order(player, options_.start_order, options_.start_row) != MODPLAYER_OK) {
            messages_.report(name, "the song's first pass plays no row " + std::to_string(options_.start_row) +
                                       " at order position " + std::to_string(options_.start_order));
            return false;
        }
    } else if (options_.seek_frame > 0) {
        modplayer_seek(player, options_.seek_frame);
    }
    start_frame_ = modplayer_get_frame(player);
    // One pass of the song sizes a render of no given length before its first frame; the
    // timeline ends with it, and the stems need the channel count.
    const bool stems = options_.target == RenderOptions::Target::STEMS;
    if (options_.frames < 0 || options_.timeline_path || stems) {
        info_.size = sizeof info_;
        if (const int error = modplayer_info(player, &info_); error != MODPLAYER_OK) {
            messages_.report(name, modplayer_error_text(error));
            return false;
        }
        channel_count_ = info_.channel_count;
    }
    if (options_.frames >= 0) {
        frames_ = options_.frames;
        return true;
    }
    // The song ends after its passes: each one after the first goes on from the loop point.
    const int64_t passes = options_.repeat > 0 ? options_.repeat : 0;
    const int64_t end =
        info_.pass_limited ? info_.pass_frames : info_.pass_frames + passes * (info_.pass_frames - info_.loop_frame);
    frames_ = std::max<int64_t>(0, end - start_frame_);
    if (const int64_t most = most_sound_frames(options_.layout); frames_ > most) {
        messages_.report(name, "the render's " + std::to_string(frames_) + " frames are more than a " +
                                   sound_format_name(options_.layout.format) + " file holds (" + std::to_string(most) +
                                   ")");
        return false;
    }
    return true;
}

// Names the input's outputs, and takes them unless they are the input module, one file
// twice, or the file of an earlier input. Leaves out, and says so, those that exist
// when --no-clobber asks to keep them.
bool InputRender::name_outputs(OutputClaims& claims) {
    const std::string extension = std::string(".") + sound_format_name(options_.layout.format);
    const auto add = [&](const std::string& path, int channel) {
        tracks_.push_back(std::make_unique<Track>());
        tracks_.back()->path = path;
        tracks_.back()->channel = channel;
    };
    switch (options_.target) {
        case RenderOptions::Target::FILE: add(options_.output, -1); break;
        case RenderOptions::Target::FOLDER: add(in_folder(options_.output, output_stem(input_) + extension), -1); break;
        case RenderOptions::Target::STEMS:
            for (int n = 0; n < channel_count_; ++n) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "-ch%02d", n + 1);
                add(in_folder(options_.output, output_stem(input_) + suffix + extension), n);
            }
            add(in_folder(options_.output, output_stem(input_) + "-mix" + extension), -1);
            break;
    }
    timeline_wanted_ = options_.timeline_path != nullptr;

    std::string overlapping;
    if (const std::string problem = overlap_problem(overlapping); !problem.empty()) {
        messages_.report(output_name(overlapping), problem);
        return false;
    }
    std::vector<std::string> outputs;
    for (const auto& track : tracks_) outputs.push_back(track->path);
    if (timeline_wanted_) outputs.push_back(options_.timeline_path);
    if (const std::string taken = claims.claim(index_, outputs); !taken.empty()) {
        messages_.report(output_name(taken), "is the output of an earlier input; not writing over it");
        return false;
    }
    if (options_.no_clobber) {
        const auto kept = [&](const std::string& path) {
            if (!existing_file(path)) return false;
            messages_.report(path, "exists; left as it is (--no-clobber)");
            return true;
        };
        std::vector<std::unique_ptr<Track>> left;
        for (auto& track : tracks_) {
            if (!kept(track->path)) left.push_back(std::move(track));
        }
        tracks_ = std::move(left);
        if (timeline_wanted_ && kept(options_.timeline_path)) timeline_wanted_ = false;
    }
    return true;
}

// Why the outputs cannot be written without destroying a file that the renderer did
// not make, or "": an output that is the input module, through a link or not, one
// existing regular file as a sound file and the timeline, or standard output twice.
// Sets `path` to the output concerned.
std::string InputRender::overlap_problem(std::string& path) const {
    std::vector<std::string> outputs;
    for (const auto& track : tracks_) outputs.push_back(track->path);
    if (options_.timeline_path) outputs.push_back(options_.timeline_path);
    for (const std::string& output : outputs) {
        path = output;
        if (same_existing_file(output, input_)) return "is the input module; not writing over it";
    }
    if (!options_.timeline_path) return "";
    const std::string timeline = options_.timeline_path;
    path = timeline;
    for (const auto& track : tracks_) {
        struct stat status;
        const bool one_file = track->path != "-" && stat(track->path.c_str(), &status) == 0
                                  ? S_ISREG(status.st_mode) && same_file(track->path.c_str(), timeline.c_str())
                                  : track->path == timeline || same_new_file(track->path.c_str(), timeline.c_str());
        if (one_file) return "is both the sound file and the timeline";
    }
    if (is_standard_output(timeline.c_str())) {
        for (const auto& track : tracks_) {
            if (is_standard_output(track->path.c_str())) return "standard output takes the sound already";
        }
    }
    return "";
}

bool InputRender::open_outputs() {
    const SoundTags tags = tags_of(module_);
    for (auto& track : tracks_) {
        std::string problem = open_output(track->path.c_str(), "wb", track->file);
        if (problem.empty() &&
            !track->writer.open(fileno(track->file.stream), !track->file.direct(), options_.layout, tags, frames_)) {
            problem = "could not write the output: " + track->writer.error();
        }
        if (!problem.empty()) {
            messages_.report(output_name(track->path), problem);
            discard_all();
            return false;
        }
    }
    if (timeline_wanted_) {
        if (const std::string problem = open_output(options_.timeline_path, "w", timeline_file_); !problem.empty()) {
            messages_.report(output_name(options_.timeline_path), problem);
            discard_all();
            return false;
        }
    }
    return true;
}

// Where the sample lines go: standard output, unless an output goes there.
std::FILE* InputRender::sample_line_stream() const {
    if (options_.timeline_path && is_standard_output(options_.timeline_path)) return stderr;
    for (const auto& track : tracks_) {
        if (is_standard_output(track->path.c_str())) return stderr;
    }
    return stdout;
}

// Prints the line of each sample, as the player does when it loads the module.
void InputRender::print_sample_lines() const {
    if (!options_.verbose) return;
    std::string lines;
    char line[128];
    // The numbers run from 1; the first past the module's samples is refused.
    for (int n = 1; modplayer_sample_line(module_.player, n, line, sizeof line) >= 0; ++n) {
        lines += line;
        lines += '\n';
    }
    messages_.print(sample_line_stream(), lines);
}

// Renders the frames into every track, all opened, and the timeline. Returns the track
// that failed, or null.
Track* InputRender::render_frames() {
    modplayer* player = module_.player;
    timeline_ = TimelineWriter{timeline_file_.stream, start_frame_, start_frame_ + frames_};
    if (timeline_.stream) {
        modplayer_set_row_callback(player, &TimelineWriter::on_row_start, &timeline_);
        // A row that starts at the output's first frame counts as reached by the seek; the
        // frame before it, rendered again, reaches it in the timeline.
        if (start_frame_ > 0) {
            int16_t frame_before[2];
            modplayer_seek(player, start_frame_ - 1);
            modplayer_render(player, frame_before, 1);
        }
    }
    Track* failed = options_.layout.samples == SampleType::PCM_16 ? render_into<int16_t>() : render_into<float>();
    if (!failed && timeline_.stream) timeline_.write_end(info_);
    return failed;
}

// The frames as 16-bit samples or as floats (the mix before its clip), into every track.
template <typename Sample>
Track* InputRender::render_into() {
    modplayer* player = module_.player;
    const bool stems = options_.target == RenderOptions::Target::STEMS;
    const int channels = options_.layout.channels;
    std::vector<Sample> mix(size_t(channels) * CALL_FRAMES);
    std::vector<std::vector<int16_t>> channel_frames(stems ? size_t(channel_count_) : 0,
                                                     std::vector<int16_t>(size_t(channels) * CALL_FRAMES));
    std::vector<int16_t*> channel_pointers;
    for (auto& own : channel_frames) channel_pointers.push_back(own.data());
    for (int64_t written = 0; written < frames_;) {
        const size_t count = frames_ - written < int64_t(CALL_FRAMES) ? size_t(frames_ - written) : CALL_FRAMES;
        size_t got = 0;
        if constexpr (std::is_same_v<Sample, float>) {
            got = modplayer_render_float(player, mix.data(), count);
        } else if (stems) {
            got = modplayer_render_channels(player, mix.data(), channel_pointers.data(), count);
        } else {
            got = modplayer_render(player, mix.data(), count);
        }
        // The length is the song's own: the library gives every frame asked for.
        if (got != count) return tracks_.front().get();
        if (options_.fade_frames > 0) {
            fade_out(mix.data(), channels, count, written, frames_, options_.fade_frames);
            for (int16_t* own : channel_pointers)
                fade_out(own, channels, count, written, frames_, options_.fade_frames);
        }
        for (auto& track : tracks_) {
            const Sample* samples = mix.data();
            if constexpr (std::is_same_v<Sample, int16_t>) {
                if (track->channel >= 0) samples = channel_pointers[size_t(track->channel)];
            }
            if (!track->writer.write(samples, count)) return track.get();
        }
        written += int64_t(count);
    }
    return nullptr;
}

void InputRender::discard_all() {
    discard_output(timeline_file_);
    for (auto& track : tracks_) discard_output(track->file);
}

// Ends every output of the render whose frames `failed` (a track, or null), and puts
// them all in place when all are complete. Every existing file stays as it was unless
// every output is complete; the first failure is reported.
bool InputRender::finish(Track* failed) {
    Failure failure;
    // Only a timeline that was given can fail.
    const std::string timeline_name = timeline_wanted_ ? options_.timeline_path : "";
    if (failed) failure.note(failed->path, failed->writer.error());
    for (auto& track : tracks_) {
        const bool finished = track->writer.close();
        const bool closed = close_output(track->file);
        if (!finished) failure.note(track->path, track->writer.error());
        if (!closed) failure.note(track->path, error_text(track->file.error));
    }
    if (!close_output(timeline_file_) || timeline_.error != 0) {
        failure.note(timeline_name, error_text(timeline_.error ? timeline_.error : timeline_file_.error));
    }
    const bool replace = !options_.no_clobber;
    if (!failure.failed && !commit_output(timeline_file_, replace)) {
        failure.note(timeline_name, error_text(timeline_file_.error));
    }
    for (auto& track : tracks_) {
        if (failure.failed) break;
        if (!commit_output(track->file, replace)) failure.note(track->path, error_text(track->file.error));
    }
    if (!failure.failed) return true;
    messages_.report(output_name(failure.name),
                     "could not write the output" + (failure.reason.empty() ? "" : ": " + failure.reason));
    discard_all();
    return false;
}

}  // namespace

void OutputClaims::decide(size_t index) {
    decided_[index] = true;
    while (first_undecided_ < decided_.size() && decided_[first_undecided_]) ++first_undecided_;
    decided_one_.notify_all();
}

std::string OutputClaims::claim(size_t index, const std::vector<std::string>& outputs) {
    std::unique_lock<std::mutex> guard(lock_);
    decided_one_.wait(guard, [&] { return first_undecided_ >= index; });
    for (const std::string& output : outputs) {
        if (taken_.count(output)) {
            decide(index);
            return output;
        }
    }
    taken_.insert(outputs.begin(), outputs.end());
    decide(index);
    return "";
}

void OutputClaims::give_up(size_t index) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!decided_[index]) decide(index);
}

int render_input(const RenderOptions& options, size_t index, OutputClaims& claims, Console& console) {
    InputRender render(options, index, console);
    const int status = render.run(claims);
    console.finish(index);
    return status;
}
