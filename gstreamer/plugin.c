/* SPDX-License-Identifier: MIT */
/* The modplayer plugin: its one element, modplayerdec. Its rank lets decodebin and
 * playbin pick it for modules when no other decoder of them is installed, and leaves
 * them to the decoders that a user already has (GST_PLUGIN_FEATURE_RANK=modplayerdec:MAX
 * prefers it). */
#include "gstmodplayerdec.h"

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "modplayerdec", GST_RANK_SECONDARY, GST_TYPE_MODPLAYER_DEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, modplayer,
                  "Tracker modules of the MOD family, played by libmodplayer", plugin_init, MODPLAYER_PLUGIN_VERSION,
                  "MIT/X11", "modplayer", "modplayer")
