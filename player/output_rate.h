// SPDX-License-Identifier: MIT
// The build's output rate in frames per second, set by the build for each program.
#pragma once

#ifndef OUTPUT_RATE
#error "OUTPUT_RATE must be defined by the build (48000 or 24000)"
#endif

// The core's functions and tables live in a namespace of the build's rate,
// player_48000 or player_24000, so that the builds of both rates link into one
// library. It is inline: callers name them without it and get their build's rate.
// The records are the same at both rates and stay outside it.
#define PLAYER_NAMESPACE_FOR_(rate) player_##rate
#define PLAYER_NAMESPACE_FOR(rate) PLAYER_NAMESPACE_FOR_(rate)
#define PLAYER_NAMESPACE PLAYER_NAMESPACE_FOR(OUTPUT_RATE)
