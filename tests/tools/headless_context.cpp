#include "tests/tools/headless_context.h"

namespace vistelo {

void install_headless_services(Context&) {}

}  // namespace vistelo
