// The overlay window of a capture over the shell's own windows.
#pragma once

#include <memory>

#include "src/capture/capture_session.h"
#include "src/context.h"

namespace vistelo {

// Builds the window "capture" through AppShell::create_window and drives it through Window.
std::shared_ptr<CaptureOverlay> make_shell_capture_overlay(Context& ctx);

}  // namespace vistelo
