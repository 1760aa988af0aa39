// SPDX-License-Identifier: MIT
// The player's command line: nothing, or the one module file that a desktop or a shell
// hands it; --help and --version.
#pragma once

// Reads the command line. Returns true to start the player, with `module_path` the file
// to load once the built-in module plays, or null when none was given. Returns false when
// the program is to end at once, with `exit_status` set: 0 once the help or the version is
// on standard output (1 when it could not be written), 2 once a usage error is on standard
// error.
bool read_command_line(int argc, char** argv, const char*& module_path, int& exit_status);
