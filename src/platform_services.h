// The Linux facilities that command bodies reach through the context.
#pragma once

#include "src/context.h"

namespace vistelo {

// Registers the real trash, screen reader and text recogniser. The program calls it at start-up;
// the headless tools call it too, and tests put fakes in their place.
void install_platform_services(Context& ctx);

}  // namespace vistelo
