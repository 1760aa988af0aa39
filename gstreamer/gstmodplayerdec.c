/* SPDX-License-Identifier: MIT */
/* modplayerdec: plays a tracker module of the MOD family, taken whole from its sink pad,
 * as interleaved stereo frames through libmodplayer. The base class gathers the file,
 * keeps the segment and the timestamps and answers the queries; this element opens the
 * module, renders it, seeks in it and counts its loops, all through the library's public
 * interface.
 *
 *   gst-launch-1.0 filesrc location=song.mod ! modplayerdec ! audioconvert ! autoaudiosink
 */
#include "gstmodplayerdec.h"

#include <modplayer/modplayer.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(modplayerdec_debug);
#define GST_CAT_DEFAULT modplayerdec_debug

/* The players' own rate: the one a downstream element that takes any rate gets. */
#define PREFERRED_RATE 48000
/* Frames in each buffer pushed: 21 ms at 48,000 frames/s. */
#define BUFFER_FRAMES 1024
#define CHANNELS 2

#define DEFAULT_RULES MODPLAYER_RULES_TRACKER
#define DEFAULT_INTERPOLATION FALSE
#define DEFAULT_STEREO_SEPARATION 100
#define DEFAULT_MUTE_MASK 0

enum { PROP_0, PROP_RULES, PROP_INTERPOLATION, PROP_STEREO_SEPARATION, PROP_MUTE_MASK };

struct _GstModplayerDec {
    GstNonstreamAudioDecoder parent;

    /* The properties; the base class keeps num-loops and output-mode and tells us. */
    int rules;
    gboolean interpolation;
    int stereo_separation;
    guint mute_mask;
    int num_loops; /* -1: on forever; 0: one pass; n: n loops after it */
    GstNonstreamAudioOutputMode output_mode;

    /* The song, from its load on. */
    modplayer* player;
    int rate;
    GstAudioFormat format;
    gint64 pass_frames; /* the first pass ends here */
    gint64 loop_frame;  /* where the loop that follows a pass starts; -1: the song has no loop */
    GstTagList* tags;
    /* The last buffer ended where a pass ends and the song goes on: the next one starts
     * the loop again (output mode looping only). */
    gboolean loop_pending;
};

#define gst_modplayer_dec_parent_class parent_class
G_DEFINE_TYPE(GstModplayerDec, gst_modplayer_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER);

/* The MOD family as GStreamer's type finder names it. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-mod, type = (string) mod"));

/* 16-bit samples as the players play them, or float ones from the mix before the clip. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(
        F32) " }, "
             "layout = (string) interleaved, rate = (int) [ " G_STRINGIFY(MODPLAYER_LOWEST_RATE) ", " G_STRINGIFY(
                 MODPLAYER_HIGHEST_RATE) " ], channels = (int) " G_STRINGIFY(CHANNELS)));

#define GST_TYPE_MODPLAYER_DEC_RULES (gst_modplayer_dec_rules_get_type())
static GType gst_modplayer_dec_rules_get_type(void) {
    static const GEnumValue values[] = {
        {MODPLAYER_RULES_PLAYER, "As the modplayer programs play it, bit for bit", "player"},
        {MODPLAYER_RULES_TRACKER, "As the trackers that wrote it play it", "tracker"},
        {0, NULL, NULL}};
    static gsize type = 0;
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstModplayerDecRules", values));
    return (GType)type;
}

/* The time at which frame `frame` of the stream starts, and the frame that starts at or
 * just after `time`: the two agree, so a position read back seeks to the same frame. */
static GstClockTime time_of_frame(const GstModplayerDec* self, gint64 frame) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, self->rate);
}
static gint64 frame_of_time(const GstModplayerDec* self, GstClockTime time) {
    return (gint64)gst_util_uint64_scale_int_ceil(time, self->rate, GST_SECOND);
}

/* The passes of the song that have ended by frame `frame` of the stream: the first
 * ends at pass_frames, each later one a loop's length further on. */
static gint64 passes_ended(const GstModplayerDec* self, gint64 frame) {
    if (frame < self->pass_frames) return 0;
    if (self->loop_frame < 0) return 1;
    return 1 + (frame - self->pass_frames) / (self->pass_frames - self->loop_frame);
}

/* The frame where the pass that plays at `frame` ends. */
static gint64 pass_end_after(const GstModplayerDec* self, gint64 frame) {
    gint64 loop_length = self->pass_frames - self->loop_frame;
    return self->pass_frames + passes_ended(self, frame) * loop_length;
}

/* Where `frame` of the stream stands in the song: the same, or in looping output mode,
 * within the first pass (the loop's frames again). */
static gint64 song_frame(const GstModplayerDec* self, gint64 frame) {
    if (self->output_mode != GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING || self->loop_frame < 0 ||
        frame < self->pass_frames)
        return frame;
    return self->loop_frame + (frame - self->pass_frames) % (self->pass_frames - self->loop_frame);
}

/* Counts num_loops loops from the pass that plays now: the library counts the passes of
 * the whole stream. */
static void apply_num_loops(GstModplayerDec* self) {
    int repeat_count = -1;
    if (self->num_loops >= 0) {
        gint64 ended = passes_ended(self, modplayer_get_frame(self->player));
        repeat_count = (int)MIN(ended + self->num_loops, G_MAXINT);
    }
    modplayer_set_repeat_count(self->player, repeat_count);
}

/* The rate and the sample format for downstream: the rate that its first choice prefers,
 * the players' rate when any will do, and 16-bit samples unless it takes only float. */
static void choose_output(GstModplayerDec* self, int* rate, GstAudioFormat* format) {
    GstPad* pad = GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(self);
    GstCaps* ours = gst_pad_get_pad_template_caps(pad);
    GstCaps* allowed = gst_pad_peer_query_caps(pad, ours);
    gst_caps_unref(ours);
    *rate = PREFERRED_RATE;
    *format = GST_AUDIO_FORMAT_S16;
    if (allowed && !gst_caps_is_empty(allowed)) {
        allowed = gst_caps_make_writable(allowed);
        GstStructure* choice = gst_caps_get_structure(allowed, 0);
        gst_structure_fixate_field_nearest_int(choice, "rate", PREFERRED_RATE);
        gst_structure_fixate_field_string(choice, "format", GST_AUDIO_NE(S16));
        gst_structure_get_int(choice, "rate", rate);
        const char* name = gst_structure_get_string(choice, "format");
        if (name) *format = gst_audio_format_from_string(name);
    }
    if (allowed) gst_caps_unref(allowed);
    GST_DEBUG_OBJECT(self, "output %d frames/s, %s", *rate, gst_audio_format_to_string(*format));
}

/* The tags of the module: its title, its form, the sample names one a line (the
 * message that trackers' users write there), and what decodes it. */
static GstTagList* module_tags(const struct modplayer_info* info) {
    GstTagList* tags = gst_tag_list_new_empty();
    /* Trackers pad the names with spaces. */
    gchar* title = g_strchomp(g_strdup(info->title));
    if (title[0]) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, NULL);
    g_free(title);
    /* The form, named by the tracker that writes it ("ProTracker M.K."). */
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, info->format, NULL);
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "MOD tracker module", NULL);
    GString* names = g_string_new(NULL);
    for (int n = 0; n < info->sample_count; n++) {
        gchar* name = g_strchomp(g_strdup(info->samples[n].name));
        g_string_append_printf(names, "%s\n", name);
        g_free(name);
    }
    /* Without the empty lines of the unnamed samples at the end. */
    while (names->len > 0 && names->str[names->len - 1] == '\n') g_string_truncate(names, names->len - 1);
    if (names->len > 0) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, names->str, NULL);
    g_string_free(names, TRUE);
    return tags;
}

static void close_song(GstModplayerDec* self) {
    modplayer_close(self->player);
    self->player = NULL;
    if (self->tags) gst_tag_list_unref(self->tags);
    self->tags = NULL;
}

/* Posts a load's failure with the library's reason, outside the decoder's lock, as the
 * base class asks. */
static void post_load_error(GstModplayerDec* self, int error, const char* reason) {
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("This is no module that can be played: %s", reason),
                      ("libmodplayer error %d (%s)", error, modplayer_error_text(error)));
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
}

static gboolean gst_modplayer_dec_load_from_buffer(GstNonstreamAudioDecoder* dec, GstBuffer* source_data,
                                                   guint initial_subsong, GstNonstreamAudioSubsongMode subsong_mode,
                                                   GstClockTime* initial_position,
                                                   GstNonstreamAudioOutputMode* initial_output_mode,
                                                   gint* initial_num_loops) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    (void)initial_subsong;
    (void)subsong_mode;
    close_song(self);

    int rate;
    GstAudioFormat format;
    choose_output(self, &rate, &format);
    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rate = rate;
    options.rules = self->rules;
    options.repeat_count = *initial_num_loops;
    options.stereo_separation = self->stereo_separation;
    options.interpolation = self->interpolation ? 1 : 0;
    options.mute_mask = self->mute_mask;

    GstMapInfo map;
    if (!gst_buffer_map(source_data, &map, GST_MAP_READ)) {
        post_load_error(self, MODPLAYER_ERROR_MEMORY, modplayer_error_text(MODPLAYER_ERROR_MEMORY));
        return FALSE;
    }
    /* The check words the reason as the renderer does, naming the sample or the tag. */
    char reason[256];
    int error = modplayer_check_with(map.data, map.size, &options, reason, sizeof reason);
    if (error == MODPLAYER_OK) {
        self->player = modplayer_open_with(map.data, map.size, &options, &error);
        if (!self->player) g_strlcpy(reason, modplayer_error_text(error), sizeof reason);
    }
    gst_buffer_unmap(source_data, &map);
    if (!self->player) {
        post_load_error(self, error, reason);
        return FALSE;
    }

    struct modplayer_info info;
    info.size = sizeof info;
    modplayer_info(self->player, &info);
    self->rate = rate;
    self->format = format;
    self->pass_frames = info.pass_frames;
    self->loop_frame = info.pass_limited ? -1 : info.loop_frame;
    self->num_loops = *initial_num_loops;
    self->output_mode = *initial_output_mode;
    self->loop_pending = FALSE;
    self->tags = module_tags(&info);
    GST_INFO_OBJECT(self, "\"%s\": %d channels, one pass %" G_GINT64_FORMAT " frames, loop from %" G_GINT64_FORMAT,
                    info.title, info.channel_count, self->pass_frames, self->loop_frame);

    *initial_position = 0;
    return gst_nonstream_audio_decoder_set_output_format_simple(dec, rate, format, CHANNELS);
}

static GstTagList* gst_modplayer_dec_get_main_tags(GstNonstreamAudioDecoder* dec) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    return self->tags ? gst_tag_list_ref(self->tags) : NULL;
}

static GstClockTime gst_modplayer_dec_get_subsong_duration(GstNonstreamAudioDecoder* dec, guint subsong) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    (void)subsong;
    return self->player ? time_of_frame(self, self->pass_frames) : GST_CLOCK_TIME_NONE;
}

static gboolean gst_modplayer_dec_seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    if (!self->player || modplayer_seek(self->player, frame_of_time(self, *new_position)) != MODPLAYER_OK) return FALSE;
    self->loop_pending = FALSE;
    apply_num_loops(self);
    *new_position = time_of_frame(self, song_frame(self, modplayer_get_frame(self->player)));
    return TRUE;
}

static GstClockTime gst_modplayer_dec_tell(GstNonstreamAudioDecoder* dec) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    if (!self->player) return GST_CLOCK_TIME_NONE;
    return time_of_frame(self, song_frame(self, modplayer_get_frame(self->player)));
}

static gboolean gst_modplayer_dec_set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    self->num_loops = num_loops;
    if (self->player) apply_num_loops(self);
    return TRUE;
}

static gint gst_modplayer_dec_get_num_loops(GstNonstreamAudioDecoder* dec) { return GST_MODPLAYER_DEC(dec)->num_loops; }

static guint gst_modplayer_dec_get_supported_output_modes(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return (1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING) | (1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY);
}

static gboolean gst_modplayer_dec_set_output_mode(GstNonstreamAudioDecoder* dec, GstNonstreamAudioOutputMode mode,
                                                  GstClockTime* current_position) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    self->output_mode = mode;
    self->loop_pending = FALSE;
    if (!self->player) {
        *current_position = GST_CLOCK_TIME_NONE;
        return TRUE;
    }
    apply_num_loops(self);
    *current_position = time_of_frame(self, song_frame(self, modplayer_get_frame(self->player)));
    return TRUE;
}

/* Renders the next buffer; in looping output mode a buffer ends where a pass ends, and
 * the one after it starts the loop again. */
static gboolean gst_modplayer_dec_decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer, guint* num_samples) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(dec);
    if (!self->player) return FALSE;
    gint64 frame = modplayer_get_frame(self->player);
    gint64 pass_end = -1;
    size_t count = BUFFER_FRAMES;
    if (self->output_mode == GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING && self->loop_frame >= 0) {
        pass_end = pass_end_after(self, frame);
        count = (size_t)MIN(pass_end - frame, (gint64)count);
    }
    gboolean is_float = self->format == GST_AUDIO_FORMAT_F32;
    size_t frame_bytes = CHANNELS * (is_float ? sizeof(float) : sizeof(int16_t));
    GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(dec, count * frame_bytes);
    if (!out) return FALSE;
    GstMapInfo map;
    if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(out);
        return FALSE;
    }
    size_t rendered = is_float ? modplayer_render_float(self->player, (float*)map.data, count)
                               : modplayer_render(self->player, (int16_t*)map.data, count);
    gst_buffer_unmap(out, &map);
    if (rendered == 0) {
        /* The end of the song that num-loops sets. */
        gst_buffer_unref(out);
        return FALSE;
    }
    gst_buffer_set_size(out, rendered * frame_bytes);
    if (self->loop_pending) {
        self->loop_pending = FALSE;
        gst_nonstream_audio_decoder_handle_loop(dec, time_of_frame(self, self->loop_frame));
    }
    if (frame + (gint64)rendered == pass_end) self->loop_pending = TRUE;
    *buffer = out;
    *num_samples = (guint)rendered;
    return TRUE;
}

static void gst_modplayer_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(object);
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
    switch (id) {
        case PROP_RULES:
            /* For the next module loaded: the rules decide how the song plays from its start. */
            self->rules = g_value_get_enum(value);
            break;
        case PROP_INTERPOLATION:
            self->interpolation = g_value_get_boolean(value);
            if (self->player) modplayer_set_interpolation(self->player, self->interpolation ? 1 : 0);
            break;
        case PROP_STEREO_SEPARATION:
            self->stereo_separation = g_value_get_int(value);
            if (self->player) modplayer_set_stereo_separation(self->player, self->stereo_separation);
            break;
        case PROP_MUTE_MASK:
            self->mute_mask = g_value_get_uint(value);
            if (self->player) modplayer_set_mute_mask(self->player, self->mute_mask);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
}

static void gst_modplayer_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstModplayerDec* self = GST_MODPLAYER_DEC(object);
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
    switch (id) {
        case PROP_RULES: g_value_set_enum(value, self->rules); break;
        case PROP_INTERPOLATION: g_value_set_boolean(value, self->interpolation); break;
        case PROP_STEREO_SEPARATION: g_value_set_int(value, self->stereo_separation); break;
        case PROP_MUTE_MASK: g_value_set_uint(value, self->mute_mask); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
}

static void gst_modplayer_dec_finalize(GObject* object) {
    close_song(GST_MODPLAYER_DEC(object));
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_modplayer_dec_class_init(GstModplayerDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstNonstreamAudioDecoderClass* decoder_class = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(modplayerdec_debug, "modplayerdec", 0, "tracker modules through libmodplayer");

    object_class->set_property = gst_modplayer_dec_set_property;
    object_class->get_property = gst_modplayer_dec_get_property;
    object_class->finalize = gst_modplayer_dec_finalize;

    g_object_class_install_property(
        object_class, PROP_RULES,
        g_param_spec_enum("rules", "Rules",
                          "How the module plays: as the trackers that wrote it (the default of this element), "
                          "or as the modplayer programs, bit for bit; for the next module loaded",
                          GST_TYPE_MODPLAYER_DEC_RULES, DEFAULT_RULES,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_INTERPOLATION,
        g_param_spec_boolean("interpolation", "Interpolation", "Linear interpolation between sample points",
                             DEFAULT_INTERPOLATION,
                             G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        object_class, PROP_STEREO_SEPARATION,
        g_param_spec_int("stereo-separation", "Stereo separation",
                         "Percent: 100 as the players, 0 both sides the same, above 100 wider",
                         MODPLAYER_LOWEST_SEPARATION, MODPLAYER_HIGHEST_SEPARATION, DEFAULT_STEREO_SEPARATION,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        object_class, PROP_MUTE_MASK,
        g_param_spec_uint("mute-mask", "Mute mask", "Channel n is left out of the mix when bit n is set", 0,
                          G_MAXUINT32, DEFAULT_MUTE_MASK,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Tracker module decoder (libmodplayer)", "Codec/Decoder/Audio",
        "Plays tracker modules of the MOD family with libmodplayer's exact integer core; by default as the "
        "trackers that wrote them play them (rules=tracker), or bit for bit as the modplayer programs do "
        "(rules=player)",
        "modplayer maintainers");

    decoder_class->load_from_buffer = GST_DEBUG_FUNCPTR(gst_modplayer_dec_load_from_buffer);
    decoder_class->get_main_tags = GST_DEBUG_FUNCPTR(gst_modplayer_dec_get_main_tags);
    decoder_class->get_subsong_duration = GST_DEBUG_FUNCPTR(gst_modplayer_dec_get_subsong_duration);
    decoder_class->seek = GST_DEBUG_FUNCPTR(gst_modplayer_dec_seek);
    decoder_class->tell = GST_DEBUG_FUNCPTR(gst_modplayer_dec_tell);
    decoder_class->set_num_loops = GST_DEBUG_FUNCPTR(gst_modplayer_dec_set_num_loops);
    decoder_class->get_num_loops = GST_DEBUG_FUNCPTR(gst_modplayer_dec_get_num_loops);
    decoder_class->get_supported_output_modes = GST_DEBUG_FUNCPTR(gst_modplayer_dec_get_supported_output_modes);
    decoder_class->set_output_mode = GST_DEBUG_FUNCPTR(gst_modplayer_dec_set_output_mode);
    decoder_class->decode = GST_DEBUG_FUNCPTR(gst_modplayer_dec_decode);

    gst_type_mark_as_plugin_api(GST_TYPE_MODPLAYER_DEC_RULES, 0);
}

static void gst_modplayer_dec_init(GstModplayerDec* self) {
    self->rules = DEFAULT_RULES;
    self->interpolation = DEFAULT_INTERPOLATION;
    self->stereo_separation = DEFAULT_STEREO_SEPARATION;
    self->mute_mask = DEFAULT_MUTE_MASK;
    self->num_loops = 0;
    self->output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
    self->loop_frame = -1;
}
