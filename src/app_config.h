// The application's fixed configuration for the shell: names, version, the content-security
// policy, the one window created at start and the embedded page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_shell.h"

namespace vistelo {

inline constexpr const char* kProductName = "Vistelo";
inline constexpr const char* kDisplayName = "秀览Vistelo";
inline constexpr const char* kIdentifier = "com.quorvant.app";

// Pages load their own scripts and styles, local files through the asset scheme, and post edited
// images to the canvas-export scheme; nothing on the network.
std::string content_security_policy();

// "main": index.html, 1200 × 800 (at least 600 × 400), hidden until its first frame, frameless.
WindowRecord main_window_record();

// The embedded asset under `path` ("/index.html"), decompressed; none for any other path.
std::optional<Asset> serve_embedded_asset(std::string_view path);

// Everything but the callbacks.
ShellConfig base_shell_config(const std::vector<std::string>& args);

}  // namespace vistelo
