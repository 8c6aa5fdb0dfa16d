// The EGL the web engine's processes get: a display without GL (egl_without_gl.cpp), since the
// views draw without the GPU and loading a GL driver only costs each process its memory.
#pragma once

namespace vistelo::gtk {

// Writes the vendor out to the runtime folder, checks that it loads, and points the EGL
// dispatcher of this process and of the web processes it starts at it. Before the first web view;
// false (the system's EGL stays) when it cannot be written or does not load, or when the user
// chose the EGL vendors. Without it and without the user's choice, this process opens no EGL
// driver at all, and the web processes get the system's.
bool use_egl_without_gl();

// Web processes started from now on get the system's EGL again: after one has died, in case the
// display without GL was what it could not live with.
void give_back_system_egl();

}  // namespace vistelo::gtk
