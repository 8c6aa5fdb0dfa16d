// Dragging files out of a window into another program, started by the page after a button press.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/window.h"

namespace vistelo::gtk {

struct DragOut {
    std::vector<std::string> uris;  // file: URIs of the dragged files
    std::string icon_data_url;      // data: URL of the picture under the pointer; empty for none
};

// The page's request: {item: [absolute paths], image?: data URL}.
Result<DragOut> read_drag_out(const nlohmann::json& spec);

enum class DragOutEnd { dropped, cancelled };

// Main thread. Starts the drag from the window's last button press; `done` is called once, when
// the drag ends or could not start.
void start_drag_out(ShellWindow& window, DragOut drag,
                    std::function<void(Result<DragOutEnd>)> done);

// Bytes of a data: URL (base64 or plain); none when malformed.
std::optional<std::string> data_url_bytes(const std::string& url);

}  // namespace vistelo::gtk
