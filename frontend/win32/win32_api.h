// The Windows build's view of the system: the real headers. The Linux build finds
// the layer's header of the same name instead.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <mmsystem.h>
