// The rest of the program (the web view, the decoders, recognition, everything but the entry and
// its first paint), built as a module that the executable carries inside itself and loads at run
// time, so that the program stays one file and the launch picture need not wait for the libraries
// the module links.
#pragma once

#include "base/result.h"

namespace vistelo {

struct AppModule {
    int (*run)(int argc, char** argv) = nullptr;           // builds and runs the application
    int (*apply_update)(int argc, char** argv) = nullptr;  // the update helper mode
};

// Loads the module on the calling thread.
Result<AppModule> load_app_module();

}  // namespace vistelo
