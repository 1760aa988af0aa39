# SPDX-License-Identifier: MIT
# The Debian package of the Python package of python/, python3-modplayer, as Debian names
# its Python packages: the modules in Debian's folder for the modules of every Python 3,
# with the metadata that pip and importlib.metadata read (written by the package's own
# build backend), depending on the library's package of this version. Only there: a plain
# install leaves Python packages to pip (pip install ./python).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(python_source ${PROJECT_SOURCE_DIR}/python)
file(STRINGS ${python_source}/modplayer/__init__.py python_version REGEX "^__version__ = ")
if(NOT python_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "python/modplayer/__init__.py says ${python_version}, the project ${PROJECT_VERSION}")
endif()
set(python_metadata ${CMAKE_CURRENT_BINARY_DIR}/python/modplayer-${PROJECT_VERSION}.dist-info)
add_custom_command(
    OUTPUT ${python_metadata}/METADATA
    COMMAND ${Python3_EXECUTABLE} -B -c
        "import sys; sys.path.insert(0, sys.argv[1]); import build_backend; build_backend.prepare_metadata_for_build_wheel(sys.argv[2])"
        ${python_source} ${CMAKE_CURRENT_BINARY_DIR}/python
    DEPENDS ${python_source}/pyproject.toml ${python_source}/build_backend.py ${python_source}/modplayer/__init__.py
    COMMENT "Writing the Python package's metadata"
    VERBATIM)
add_custom_target(python_metadata ALL DEPENDS ${python_metadata}/METADATA)
set(python_folder lib/python3/dist-packages)
install(DIRECTORY ${python_source}/modplayer DESTINATION ${python_folder} COMPONENT python EXCLUDE_FROM_ALL
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(DIRECTORY ${python_metadata} DESTINATION ${python_folder} COMPONENT python EXCLUDE_FROM_ALL)
install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-modplayer COMPONENT python EXCLUDE_FROM_ALL)

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_COMPONENT_PYTHON_DEPENDS libraries)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-modplayer)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-numpy)
# Its modules compiled at the install and their byte code removed before the removal, as
# Debian's Python packages do; the scripts executable.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/python3-modplayer/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/python3-modplayer/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python package that plays tracker modules of the MOD family
The modplayer package plays module files of the MOD family (15 or 31 samples
of 8-bit PCM, 4 to 16 channels, patterns of 64 rows, the usual effect
commands) through libmodplayer: 16-bit or float frames at any rate from 8,000
to 192,000 frames per second, the same on every machine, as NumPy arrays (or
bytes without NumPy). It opens a module from bytes or a file with the
library's options (rules, repeat count, stereo separation, gain, mono,
interpolation, muted channels), renders blocks, seeks exactly to a frame, a
time or a row, and tells the module's samples, patterns and order table and
each channel's state.")
