// The console that the program prints its lines to.
#pragma once

// Has the console show the program's lines in the program's own code page (UTF-8, as
// the manifest asks), so that a path outside the console's code page prints readably,
// and gives the console its own code page back when the program ends. Without a
// console (the output goes to a pipe or a file) nothing changes.
void use_program_code_page_on_console();
