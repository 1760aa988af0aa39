// SPDX-License-Identifier: MIT
// Fontconfig keeps its parsed configuration for the life of the process; LeakSanitizer, in the
// sanitizer builds, would count it as leaked at exit. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
