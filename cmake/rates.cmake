# SPDX-License-Identifier: MIT
# Each program is built once per output rate and named with its suffix: modplayer48
# plays 48,000 frames/s, modplayer24 24,000. The core itself is built once and takes
# the rate at load.
set(MODPLAYER_RATES 48000 24000)

# Calls the function named `body` once per output rate as body(RATE SUFFIX), that is
# body(48000 48) and body(24000 24). A macro, so that `body` runs in the scope of
# the folder that calls this and can set variables there with PARENT_SCOPE.
macro(modplayer_for_each_rate body)
    foreach(_modplayer_rate IN LISTS MODPLAYER_RATES)
        math(EXPR _modplayer_suffix "${_modplayer_rate} / 1000")
        cmake_language(CALL ${body} ${_modplayer_rate} ${_modplayer_suffix})
    endforeach()
endmacro()
