/* SPDX-License-Identifier: MIT */
/* modplayerdec: a GStreamer element that plays tracker modules of the MOD family through
 * libmodplayer, on the base class for decoders that take a whole file. */
#ifndef GST_MODPLAYER_DEC_H
#define GST_MODPLAYER_DEC_H

#include <gst/audio/gstnonstreamaudiodecoder.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_MODPLAYER_DEC (gst_modplayer_dec_get_type())
#define GST_MODPLAYER_DEC(object) (G_TYPE_CHECK_INSTANCE_CAST((object), GST_TYPE_MODPLAYER_DEC, GstModplayerDec))

typedef struct _GstModplayerDec GstModplayerDec;
typedef struct _GstModplayerDecClass GstModplayerDecClass;

struct _GstModplayerDecClass {
    GstNonstreamAudioDecoderClass parent_class;
};

GType gst_modplayer_dec_get_type(void);

G_END_DECLS

#endif
