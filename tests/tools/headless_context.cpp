/*
 * Installs the system hooks first, then the platform services on the caller's context.
 */
#include "tests/tools/headless_context.h"

#include "src/platform_services.h"
#include "src/system_hooks.h"

namespace vistelo {

void install_headless_services(Context& ctx) {
    install_system_hooks();
    install_platform_services(ctx);
}

}  // namespace vistelo
