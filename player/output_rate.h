// The build's output rate in frames per second, set by the build for each program.
#pragma once

#ifndef OUTPUT_RATE
#error "OUTPUT_RATE must be defined by the build (48000 or 24000)"
#endif
