/*
 * Looks up the body registered for a page call, runs it and turns its result or failure into one
 * answer. Registration fills two maps, one for bodies returning a JSON value and one for bodies
 * returning finished JSON text, and a name is held in at most one of them. A call tries the JSON
 * map first, then the text map. Sync commands run and answer before the call returns, while the
 * other modes are queued on a lane picked by name and answer from there.
 */
#include "src/dispatcher.h"

#include <exception>

#include "base/text.h"
#include "src/command_lanes.h"

namespace vistelo {

namespace {

// Wraps a resolver so that exactly one answer goes out.
Resolver once(Resolver inner) {
    // Copies of the resolver share this flag through the pointer, so an answer through one copy
    // silences the others.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [inner = std::move(inner), done](bool ok, std::string payload) {
        // The exchange sets the flag and reads its old value in one step, so of two threads
        // answering together only one gets through.
        if (done->exchange(true)) return;
        if (inner) inner(ok, std::move(payload));
    };
}

void answer(const Resolver& resolve, Result<json> result) {
    if (!result) {
        resolve(false, result.error());
        return;
    }
    std::string text;
    try {
        // Strict dumping throws on invalid UTF-8, which turns the reply into a failure. The
        // success answer stays outside the try, so an exception from the resolver is not taken for
        // a dump error.
        text = result->dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        resolve(false, e.what());
        return;
    }
    resolve(true, std::move(text));
}

// The text is passed on without parsing, so the body itself must produce valid JSON.
void answer_text(const Resolver& resolve, Result<std::string> result) {
    if (!result)
        resolve(false, result.error());
    else
        resolve(true, std::move(result).value());
}

Result<std::string> run_text_body(const CommandSpec& spec, const TextBody& body, const Args& args,
                                  Context& ctx) {
    try {
        return body(args, ctx);
    } catch (const std::exception& e) {
        return fail(format_text("task {} panicked: {}", spec.name, e.what()));
    } catch (...) {
        return fail(format_text("task {} panicked", spec.name));
    }
}

}  // namespace

Result<json> run_body(const CommandSpec& spec, const CommandBody& body, const Args& args,
                      Context& ctx) {
    try {
        return body(args, ctx);
    } catch (const std::exception& e) {
        return fail(format_text("task {} panicked: {}", spec.name, e.what()));
    } catch (...) {
        return fail(format_text("task {} panicked", spec.name));
    }
}

Dispatcher::Dispatcher(Context& ctx) : ctx_(ctx) {}

bool Dispatcher::add(std::string_view name, CommandBody body) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    // Dropping the name from the other map lets the last registration win; in add_text a leftover
    // JSON body would otherwise be found first.
    text_bodies_.erase(spec->name);
    // The key is the table's own view, because the caller's name may point into a string that is
    // gone after this call.
    bodies_[spec->name] = std::move(body);
    return true;
}

bool Dispatcher::add_text(std::string_view name, TextBody body) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    bodies_.erase(spec->name);
    text_bodies_[spec->name] = std::move(body);
    return true;
}

bool Dispatcher::invoke_handler(Call call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    auto it = bodies_.find(spec->name);
    if (it == bodies_.end()) return invoke_text(*spec, std::move(call));
    // A queued task keeps this reference. Adding other names does not move map elements, but
    // replacing or erasing this entry while a task is pending would break it, so registration
    // belongs before the first call.
    const CommandBody& body = it->second;
    Resolver resolve = once(std::move(call.resolve));

    if (spec->mode == CommandMode::Sync) {
        Args args(std::string(spec->name), call.payload ? &*call.payload : nullptr,
                  spec->normalized, call.window, spec->paths);
        answer(resolve, run_body(*spec, body, args, ctx_));
        return true;
    }
    // The call record moves into the task; the task answers when its body is done.
    auto task = [this, spec, &body, payload = std::move(call.payload),
                 window = std::move(call.window), resolve]() mutable {
        // Args gets a pointer to the payload, so it is built here, over the copy the task owns;
        // the original call is gone by now. A raw-bytes call gives a null pointer.
        Args args(std::string(spec->name), payload ? &*payload : nullptr, spec->normalized, window,
                  spec->paths);
        answer(resolve, run_body(*spec, body, args, ctx_));
    };
    CommandLanes::shared().submit(lane_of(spec->name), std::move(task));
    return true;
}

bool Dispatcher::invoke_text(const CommandSpec& spec, Call call) {
    auto it = text_bodies_.find(spec.name);
    if (it == text_bodies_.end()) return false;
    const TextBody& body = it->second;
    Resolver resolve = once(std::move(call.resolve));
    if (spec.mode == CommandMode::Sync) {
        Args args(std::string(spec.name), call.payload ? &*call.payload : nullptr, spec.normalized,
                  call.window, spec.paths);
        answer_text(resolve, run_text_body(spec, body, args, ctx_));
        return true;
    }
    // As in invoke_handler, the task borrows the dispatcher and the body, so both must outlive it.
    auto task = [this, &spec, &body, payload = std::move(call.payload),
                 window = std::move(call.window), resolve]() mutable {
        Args args(std::string(spec.name), payload ? &*payload : nullptr, spec.normalized, window,
                  spec.paths);
        answer_text(resolve, run_text_body(spec, body, args, ctx_));
    };
    CommandLanes::shared().submit(lane_of(spec.name), std::move(task));
    return true;
}

void Dispatcher::dispatch(Call call) {
    std::string name = call.name;
    // The call is consumed even when no body is found, so a copy of the resolver and the name are
    // kept for the "not found" answer.
    Resolver resolve = once(std::move(call.resolve));
    call.resolve = resolve;
    if (!invoke_handler(std::move(call))) resolve(false, format_text("Command {} not found", name));
}

}  // namespace vistelo
