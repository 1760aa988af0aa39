// SPDX-License-Identifier: MIT
// The library's version, as the header it was built with gives it; the build checks
// that the header's numbers are the project's.
#include "modplayer/modplayer.h"

#define MODPLAYER_TEXT_(number) #number
#define MODPLAYER_TEXT(number) MODPLAYER_TEXT_(number)

unsigned modplayer_version(void) noexcept { return MODPLAYER_VERSION; }

const char* modplayer_version_text(void) noexcept {
    return MODPLAYER_TEXT(MODPLAYER_VERSION_MAJOR) "." MODPLAYER_TEXT(MODPLAYER_VERSION_MINOR) "." MODPLAYER_TEXT(
        MODPLAYER_VERSION_PATCH);
}
