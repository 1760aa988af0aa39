// The renderer's --info: what a module file holds and how long one pass of its
// song plays at the build's rate.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// `text` up to its first zero byte and at most `size` bytes, with each control
// byte (below 0x20, and 0x7F) shown as '?'.
std::string printable_name(const char* text, size_t size);

// Describes each module file of `paths` on standard output; a file that cannot be
// played gets its name and the reason on standard error instead. Returns the exit
// status: 0, or 1 when any file was refused.
int print_module_infos(const char* program, const std::vector<const char*>& paths);
