/*
 * Defines one global playback state.
 */
#include "player_state.h"

// Static storage starts it zeroed, with null pointers, before any load.
PlayerState player;
