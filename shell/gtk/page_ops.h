// What the files behind the page's shell operations share; page_ops.cpp routes each call.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>

#include "base/result.h"

namespace vistelo::gtk {

// Receives an operation's JSON result or its error text, once, on the main thread.
using PageReply = std::function<void(Result<nlohmann::json>)>;

// The result of an operation that answers with nothing but success or its error.
inline Result<nlohmann::json> empty_result(Result<void> done) {
    if (!done) return fail(done.error());
    return nlohmann::json();
}

}  // namespace vistelo::gtk
