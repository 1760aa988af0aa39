// What the rest of the layer does with the open wave output devices.
#pragma once

namespace win32 {

// Stops every open wave output device, dropping what it has not played, and closes it; each
// callback gets WOM_CLOSE. For a process that ends without the program's own teardown. Not to
// be called from a wave output callback.
void close_every_wave_device();

}  // namespace win32
