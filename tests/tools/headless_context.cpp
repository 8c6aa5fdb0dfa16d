#include "tests/tools/headless_context.h"

#include "src/platform_services.h"

namespace vistelo {

void install_headless_services(Context& ctx) { install_platform_services(ctx); }

}  // namespace vistelo
