// The services a command may need when it runs without a window (vistelo-invoke, tests).
#pragma once

#include "src/context.h"

namespace vistelo {

void install_headless_services(Context& ctx);

}  // namespace vistelo
