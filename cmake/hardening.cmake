# SPDX-License-Identifier: MIT
# Release builds get the hardening that Debian's own packages get from dpkg-buildflags
# (hardening=+all): checked string and memory functions, stack protector, stack clash
# protection, position-independent executables, and on ELF a read-only relocation table
# bound at load. The sanitizer and fuzzing builds are not Release builds and keep
# their own instrumentation. MODPLAYER_HARDENING=OFF leaves the flags to whoever builds
# (a distribution that passes its own, or a measurement without them).
option(MODPLAYER_HARDENING "Build Release programs with the hardening flags of Debian's packages" ON)

# Position independence also makes static libraries fit to link into shared ones.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

if(MODPLAYER_HARDENING AND NOT MSVC)
    set(release "$<CONFIG:Release>")
    # The checked functions need the optimiser, which Release runs. Flags that define
    # _FORTIFY_SOURCE themselves keep their level.
    if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" MATCHES "_FORTIFY_SOURCE")
        add_compile_definitions($<${release}:_FORTIFY_SOURCE=2>)
    endif()
    add_compile_options($<${release}:-fstack-protector-strong> $<${release}:-Wformat>
                        $<${release}:-Werror=format-security>)
    # The driver links the protector's run time (libssp on MinGW) only when told.
    add_link_options($<${release}:-fstack-protector-strong>)
    if(WIN32)
        # Windows probes every page of a large frame already (___chkstk_ms), and
        # MinGW-w64's GCC 12 fails with an internal error on -fstack-clash-protection.
        # Address space layout randomisation (also of the high addresses) and
        # non-executable data, which binutils sets by default since 2.36, stated here.
        add_link_options($<${release}:LINKER:--dynamicbase,--nxcompat,--high-entropy-va>)
    else()
        add_compile_options($<${release}:-fstack-clash-protection>)
        add_link_options($<${release}:LINKER:-z,relro,-z,now>)
    endif()
endif()
