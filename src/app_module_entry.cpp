// The module's side of the program's entry (src/app_module.h): what the executable calls once it
// has loaded the module.
#include <string>
#include <vector>

#include "src/app.h"
#include "src/system_hooks.h"
#include "src/test_hooks.h"

extern "C" __attribute__((visibility("default"))) int vistelo_module_run(int argc, char** argv) {
    vistelo::install_system_hooks();
    vistelo::take_test_hooks();
    return vistelo::run(std::vector<std::string>(argv, argv + argc));
}

extern "C" __attribute__((visibility("default"))) int vistelo_module_apply_update(int argc,
                                                                                  char** argv) {
    vistelo::install_system_hooks();
    return vistelo::apply_update_main(std::vector<std::string>(argv, argv + argc));
}
