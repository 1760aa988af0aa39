/* SPDX-License-Identifier: MIT */
/* Runs a pipeline as an application does and tells what happened, for the tests of the
 * plugin: the elements that decodebin and playbin chose, the duration, a seek while it
 * plays, the bus's errors and the end of the stream.
 *
 *   pipeline_probe [--seek SECONDS] [--record FILE] [--set PROPERTY=VALUE]...
 *                  [--timeout SECONDS] DESCRIPTION
 *
 * DESCRIPTION is a gst-launch-1.0 pipeline whose last element (or playbin's audio-sink) is
 * named "out". It plays;
 * with --seek, once buffers flow out of the decoder in PLAYING, a flushing, accurate seek
 * goes to SECONDS; the decoder's second buffer waits for it, so the stream cannot end before.
 * --record writes the buffers that reach "out" to FILE, with --seek only those after it.
 * --set sets a property of each modplayerdec, also one that a bin makes.
 * Prints one line per event:
 *   element FACTORY            every element in the pipeline, as it is added
 *   duration NANOSECONDS       the pipeline's duration once it has prerolled
 *   seeked NANOSECONDS         the first buffer's time after the seek
 *   error MESSAGE | DEBUG      an error on the bus
 *   eos NANOSECONDS            the end of the stream, with the pipeline's position
 *   timeout                    the watchdog ran out
 * Exit status: 0 at the end of the stream, 1 after an error, 2 for a bad command line,
 * 3 when the watchdog ran out. */
#include <gst/gst.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    GMainLoop* loop;
    GstElement* pipeline;
    double seek_seconds; /* < 0: no seek */
    /* Of the streaming thread: the decoder's first buffer, which prerolls the sink, has passed;
     * its second waits for the seek. */
    gboolean first_passed;
    gboolean second_held;
    /* Of the main loop: it has heard of the second buffer's wait, and of the pipeline's PLAYING. */
    gboolean held;
    gboolean playing;
    gboolean seek_sent;
    gboolean seek_done; /* the flush of the seek has reached "out" */
    gboolean seeked_printed;
    FILE* record;
    gchar** properties; /* PROPERTY=VALUE for each modplayerdec */
    gulong block_probe;
    GstPad* blocked_pad;
    int status;
} Probe;

static void set_decoder_properties(Probe* probe, GstElement* element) {
    for (gchar** setting = probe->properties; setting && *setting; setting++) {
        gchar** parts = g_strsplit(*setting, "=", 2);
        if (parts[0] && parts[1]) gst_util_set_object_arg(G_OBJECT(element), parts[0], parts[1]);
        g_strfreev(parts);
    }
}

/* The decoder's first buffer prerolls the sink; its second holds the stream at the decoder's
 * source pad until the main loop, once the pipeline plays, seeks: the seek's flush lets it go.
 * Waiting for PLAYING here instead would let a stream that a busy machine renders before the
 * pipeline has noted its state flow to its end unseeked: the sink plays before its bin does. */
static GstPadProbeReturn hold_for_seek(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Probe* probe = data;
    (void)pad;
    /* The events before it (caps, segment) go on. */
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_PASS;
    if (!probe->first_passed) {
        probe->first_passed = TRUE;
        return GST_PAD_PROBE_PASS;
    }
    if (!probe->second_held) {
        probe->second_held = TRUE;
        gst_element_post_message(probe->pipeline, gst_message_new_application(GST_OBJECT(probe->pipeline),
                                                                              gst_structure_new_empty("probe-held")));
    }
    return GST_PAD_PROBE_OK;
}

/* Seeks once the second buffer waits and the pipeline plays, whichever comes last. */
static void seek_when_ready(Probe* probe) {
    if (!probe->held || !probe->playing || probe->seek_sent) return;
    probe->seek_sent = TRUE;
    gint64 target = (gint64)(probe->seek_seconds * GST_SECOND + 0.5);
    if (!gst_element_seek_simple(probe->pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                 target)) {
        printf("error the seek failed | \n");
        probe->status = 1;
        g_main_loop_quit(probe->loop);
    }
    gst_pad_remove_probe(probe->blocked_pad, probe->block_probe);
}

static void element_added(GstBin* bin, GstBin* sub_bin, GstElement* element, gpointer data) {
    Probe* probe = data;
    (void)bin;
    (void)sub_bin;
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const char* name = GST_OBJECT_NAME(factory);
    printf("element %s\n", name);
    fflush(stdout);
    if (strcmp(name, "modplayerdec") != 0) return;
    set_decoder_properties(probe, element);
    if (probe->seek_seconds >= 0 && !probe->block_probe) {
        probe->blocked_pad = gst_element_get_static_pad(element, "src");
        probe->block_probe =
            gst_pad_add_probe(probe->blocked_pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER,
                              hold_for_seek, probe, NULL);
    }
}

/* What reaches "out": recorded, and after a seek only once its flush has come through. */
static GstPadProbeReturn at_out(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    Probe* probe = data;
    (void)pad;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && probe->seek_sent) probe->seek_done = TRUE;
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    gboolean wanted = probe->seek_seconds < 0 || probe->seek_done;
    if (!wanted) return GST_PAD_PROBE_OK;
    if (probe->seek_done && !probe->seeked_printed) {
        probe->seeked_printed = TRUE;
        printf("seeked %" G_GUINT64_FORMAT "\n", (guint64)GST_BUFFER_PTS(buffer));
        fflush(stdout);
    }
    if (probe->record) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            fwrite(map.data, 1, map.size, probe->record);
            gst_buffer_unmap(buffer, &map);
        }
    }
    return GST_PAD_PROBE_OK;
}

static gboolean on_message(GstBus* bus, GstMessage* message, gpointer data) {
    Probe* probe = data;
    (void)bus;
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = NULL;
            gchar* debug = NULL;
            gst_message_parse_error(message, &error, &debug);
            printf("error %s | %s\n", error->message, debug ? debug : "");
            fflush(stdout);
            g_clear_error(&error);
            g_free(debug);
            probe->status = 1;
            g_main_loop_quit(probe->loop);
            break;
        }
        case GST_MESSAGE_EOS: {
            gint64 position = -1;
            gst_element_query_position(probe->pipeline, GST_FORMAT_TIME, &position);
            printf("eos %" G_GINT64_FORMAT "\n", position);
            probe->status = 0;
            g_main_loop_quit(probe->loop);
            break;
        }
        case GST_MESSAGE_ASYNC_DONE: {
            static gboolean told;
            gint64 duration = -1;
            if (!told && gst_element_query_duration(probe->pipeline, GST_FORMAT_TIME, &duration)) {
                told = TRUE;
                printf("duration %" G_GINT64_FORMAT "\n", duration);
                fflush(stdout);
            }
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(probe->pipeline)) {
                GstState new_state;
                gst_message_parse_state_changed(message, NULL, &new_state, NULL);
                if (new_state == GST_STATE_PLAYING) probe->playing = TRUE;
                if (probe->seek_seconds >= 0) seek_when_ready(probe);
            }
            break;
        case GST_MESSAGE_APPLICATION:
            if (gst_message_has_name(message, "probe-held")) {
                probe->held = TRUE;
                seek_when_ready(probe);
            }
            break;
        default: break;
    }
    return TRUE;
}

/* The watchdog: a pipeline that hangs, even in a call of the main loop, ends the probe. */
static void on_alarm(int signal_number) {
    static const char line[] = "timeout\n";
    (void)signal_number;
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) _exit(3);
    _exit(3);
}

int main(int argc, char** argv) {
    Probe probe = {.seek_seconds = -1, .status = 1};
    double seek = -1;
    int timeout = 60;
    gchar* record = NULL;
    GOptionEntry entries[] = {
        {"seek", 0, 0, G_OPTION_ARG_DOUBLE, &seek, "seek to SECONDS while it plays", "SECONDS"},
        {"record", 0, 0, G_OPTION_ARG_FILENAME, &record, "write what reaches \"out\" to FILE", "FILE"},
        {"set", 0, 0, G_OPTION_ARG_STRING_ARRAY, &probe.properties, "a property of each modplayerdec",
         "PROPERTY=VALUE"},
        {"timeout", 0, 0, G_OPTION_ARG_INT, &timeout, "give up after SECONDS (60)", "SECONDS"},
        {NULL, 0, 0, 0, NULL, NULL, NULL}};
    GOptionContext* context = g_option_context_new("DESCRIPTION");
    g_option_context_add_main_entries(context, entries, NULL);
    g_option_context_add_group(context, gst_init_get_option_group());
    GError* error = NULL;
    if (!g_option_context_parse(context, &argc, &argv, &error) || argc != 2) {
        fprintf(stderr, "%s\n", error ? error->message : "one pipeline description, please");
        return 2;
    }
    g_option_context_free(context);
    probe.seek_seconds = seek;

    probe.pipeline = gst_parse_launch(argv[1], &error);
    if (!probe.pipeline || error) {
        fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
        return 2;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(probe.pipeline), "out");
    /* playbin's sink is its audio-sink until it plays. */
    if (!out && g_object_class_find_property(G_OBJECT_GET_CLASS(probe.pipeline), "audio-sink"))
        g_object_get(probe.pipeline, "audio-sink", &out, NULL);
    if (!out) {
        fprintf(stderr, "the pipeline has no element named \"out\"\n");
        return 2;
    }
    if (record && !(probe.record = fopen(record, "wb"))) {
        perror(record);
        return 2;
    }
    GstPad* out_pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(out_pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH, at_out, &probe, NULL);
    gst_object_unref(out_pad);
    gst_object_unref(out);

    /* Elements already in the description, and those that bins add later. */
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(probe.pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        element_added(NULL, NULL, g_value_get_object(&item), &probe);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    g_signal_connect(probe.pipeline, "deep-element-added", G_CALLBACK(element_added), &probe);

    probe.loop = g_main_loop_new(NULL, FALSE);
    GstBus* bus = gst_element_get_bus(probe.pipeline);
    gst_bus_add_watch(bus, on_message, &probe);
    fflush(stdout);
    signal(SIGALRM, on_alarm);
    alarm((unsigned)timeout);
    gst_element_set_state(probe.pipeline, GST_STATE_PLAYING);
    g_main_loop_run(probe.loop);

    gst_element_set_state(probe.pipeline, GST_STATE_NULL);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    if (probe.blocked_pad) gst_object_unref(probe.blocked_pad);
    gst_object_unref(probe.pipeline);
    g_main_loop_unref(probe.loop);
    g_strfreev(probe.properties);
    if (probe.record && fclose(probe.record) != 0) {
        perror(record);
        probe.status = 1;
    }
    g_free(record);
    fflush(stdout);
    return probe.status;
}
