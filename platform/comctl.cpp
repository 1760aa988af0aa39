// SPDX-License-Identifier: MIT
// The common controls: the front end uses none beyond their initialisation, which needs nothing here.
#include "win32_api.h"

void WINAPI InitCommonControls(void) {}
