// Edited images the page hands back through the canvas-export scheme.
//
// This is the least form of the component: no export can be begun yet, so the table stays empty
// and every post names an unknown ticket. The editing work completes it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/app_shell.h"

namespace vistelo {

class Context;

// The pending exports by ticket.
struct Exports {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> pending;  // ticket → the export's target record
};

// The scheme's handler: a post to canvas-export://localhost/<ticket>.
void handle_canvas_export(Context& ctx, const SchemeRequest& request,
                          const SchemeResponder& respond);

}  // namespace vistelo
