// Everything the platform-free player offers: state, loader, note lookup,
// sequencer, effects, mixer and the console's view of text from files.
#pragma once

#include "console_text.h"
#include "effects.h"
#include "mixer.h"
#include "module_loader.h"
#include "period_table.h"
#include "player_state.h"
#include "sequencer.h"
