// The desktop clipboard (the CLIPBOARD selection). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vistelo::gtk {

void clipboard_write_text(const std::string& text);

// HTML for the programs that take it; `alt_text` for those that take plain text only.
void clipboard_write_html(const std::string& html, const std::string& alt_text);

// `done` receives the clipboard's text, or nothing when it holds none; called once, later.
void clipboard_read_text(std::function<void(std::optional<std::string>)> done);

}  // namespace vistelo::gtk
