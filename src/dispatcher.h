// The command dispatcher: the one place where a page's call meets the program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/args.h"
#include "src/context.h"

namespace vistelo {

enum class CommandMode {
    Sync,         // runs on the thread that delivered the call (the main thread)
    Async,        // body runs on the worker pool
    AsyncInline,  // async, but the body itself only starts work and returns (watch_dir)
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::string_view normalized;  // comma-separated argument keys passed through path normalisation
    // The other argument keys that name files or folders. Every path key, these and the
    // normalised ones, must hold an absolute path without NUL characters.
    std::string_view paths = {};
};

// Every command the page may call, in one table.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

using CommandBody = std::function<Result<json>(const Args&, Context&)>;

// A body that writes its reply as compact JSON text itself: for large replies (listings of a
// hundred thousand files, thumbnail bytes) where building a tree first would cost more than the
// work, and for records whose key order is fixed.
using TextBody = std::function<Result<std::string>(const Args&, Context&)>;

// Answers a call exactly once; later answers are ignored. `ok` false: `payload` is the bare
// message; `ok` true: `payload` is the compact JSON text of the result.
using Resolver = std::function<void(bool ok, std::string payload)>;

struct Call {
    std::string name;
    std::optional<json> payload;  // nullopt: the call used a raw-bytes payload
    std::string window;           // label of the calling window
    Resolver resolve;
};

class Dispatcher {
  public:
    explicit Dispatcher(Context& ctx);

    // Installs the body of a command of the table. Returns false for a name not in the table.
    bool add(std::string_view name, CommandBody body);
    // Installs a body that answers with JSON text it wrote (see TextBody).
    bool add_text(std::string_view name, TextBody body);

    // Consumes the call and answers it (now, or later from a worker) and returns true; a name
    // without a body is dropped unanswered and false is returned.
    bool invoke_handler(Call call);

    // invoke_handler, answering an unhandled call with "Command {} not found".
    void dispatch(Call call);

    Context& context() { return ctx_; }

  private:
    bool invoke_text(const CommandSpec& spec, Call call);

    Context& ctx_;
    std::unordered_map<std::string_view, CommandBody> bodies_;
    std::unordered_map<std::string_view, TextBody> text_bodies_;
};

// Runs a body with the task boundary: anything escaping becomes a message.
Result<json> run_body(const CommandSpec& spec, const CommandBody& body, const Args& args,
                      Context& ctx);

// Registers every command body the program has built. Defined in src/commands/register.cpp.
void register_all_commands(Dispatcher& d);

}  // namespace vistelo
