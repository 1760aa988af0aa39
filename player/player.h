// Everything the platform-free player offers: state, loader, note lookup,
// sequencer, effects and mixer.
#pragma once

#include "effects.h"
#include "mixer.h"
#include "module_loader.h"
#include "period_table.h"
#include "player_state.h"
#include "sequencer.h"
