#include "src/commands/commands.h"

namespace vistelo {

void register_all_commands(Dispatcher& d) {
    register_app_commands(d);
    register_settings_commands(d);
}

}  // namespace vistelo
