// SPDX-License-Identifier: MIT
// An ALSA PCM plugin for the tests whose device is always in use: opening it fails with EBUSY, as
// a sound card held by another program does.
#include <alsa/asoundlib.h>

#include <cerrno>

extern "C" {

int _snd_pcm_busy_open(snd_pcm_t**, const char*, snd_config_t*, snd_config_t*, snd_pcm_stream_t, int) { return -EBUSY; }

SND_DLSYM_BUILD_VERSION(_snd_pcm_busy_open, SND_PCM_DLSYM_VERSION)
}
