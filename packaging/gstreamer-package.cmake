# SPDX-License-Identifier: MIT
# The Debian package of the GStreamer plugin, gstreamer1.0-modplayer, as Debian names its
# plugin packages: the plugin in GStreamer's folder, depending on the library's package of
# this version and on the GStreamer libraries that dpkg-shlibdeps finds from the plugin.
list(APPEND CPACK_COMPONENTS_ALL gstreamer)
set(CPACK_COMPONENT_GSTREAMER_DEPENDS libraries)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-modplayer)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION
    "GStreamer plugin that plays tracker modules of the MOD family
The element modplayerdec plays module files of the MOD family (15 or 31
samples of 8-bit PCM, 4 to 16 channels, patterns of 64 rows, the usual effect
commands) in every GStreamer program: desktop music and video players,
gst-play-1.0 and whatever is built on playbin. It decodes with libmodplayer's
integer core, by default as the trackers that wrote the modules play them or,
with rules=player, bit for bit as the modplayer programs do; it seeks exactly
and tells the song's title and the length of one pass.
.
Its rank leaves modules to other decoders of them that are installed;
GST_PLUGIN_FEATURE_RANK=modplayerdec:MAX prefers it.")
install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gstreamer1.0-modplayer COMPONENT gstreamer)
