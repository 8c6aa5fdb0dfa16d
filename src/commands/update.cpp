// Commands of the update machine: the version check, the manifest, the download, the hand-over
// to the update helper, the state and the note of an earlier failed update.
#include "base/text.h"
#include "core/src/http/https_client.h"
#include "src/commands/commands.h"
#include "src/updater.h"
#include "src/updater/apply.h"
#include "src/updater/download.h"
#include "src/updater/failure.h"
#include "src/updater/update_state.h"

namespace vistelo {

namespace {

// Fetches the address the page passes in and hands the body back unparsed, as one JSON string.
// Only status 200 counts as success: a 204 fails with "HTTP 204", and a failed request leaves
// through TRY with its own message.
Result<json> check_update(const Args& args, Context& ctx) {
    const std::string url = TRY(args.get<std::string>("url"));
    auto response = TRY(https_get(url, update_config(ctx).http));
    if (response.status != 200) return fail(format_text("HTTP {}", response.status));
    return json(std::move(response.body));
}

// The request and the evaluation finish before the lock is taken, so a slow server does not hold
// up other users of the state. A failure in either returns early and leaves the held manifest,
// package and counters as they were.
Result<std::string> check_update_manifest(const Args&, Context& ctx) {
    const UpdateConfig& config = update_config(ctx);
    if (installed_by_system(config.program)) return fail(kSystemInstalledNote);
    auto response = TRY(https_get(config.manifest_url, config.http));
    auto found = TRY(evaluate_manifest(response.status, response.body, config.version));
    UpdateState& state = update_state(ctx);
    std::lock_guard lock(state.mutex);
    // Nothing to offer clears what an earlier check left behind. The reply is the JSON literal
    // null as text, since a text body's string goes out as it is.
    if (!found) {
        state.manifest.reset();
        state.ready_exe.reset();
        state.error.clear();
        state.received = state.total = 0;
        return std::string("null");
    }
    // A package already staged for this same version survives a repeated check.
    if (!state.manifest || state.manifest->version != found->version) {
        // With 1.2.0 staged and 1.3.0 found, the staged file must go, or it would stand beside a
        // manifest it does not belong to.
        state.ready_exe.reset();
        state.received = state.total = 0;
    }
    state.manifest = *found;
    state.error.clear();
    // Invalid UTF-8 in the manifest's texts becomes a replacement character here instead of making
    // dump throw.
    return to_json(*found).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> download_update_cmd(const Args&, Context& ctx) {
    TRY_VOID(download_update(ctx));
    return json(nullptr);
}

Result<json> cancel_update(const Args&, Context& ctx) {
    // Only raises the flag and answers at once; the reply does not mean that a download has ended.
    update_state(ctx).cancel = true;
    return json(nullptr);
}

Result<json> apply_update_cmd(const Args&, Context& ctx) {
    TRY_VOID(apply_update(ctx));
    return json(nullptr);
}

Result<std::string> update_state_cmd(const Args&, Context& ctx) {
    return update_state_json(update_state(ctx))
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> take_update_failure_cmd(const Args&, Context&) {
    auto dir = update_dir();
    // Having no update folder gives the page the same null as having no note.
    if (!dir) return json(nullptr);
    auto note = take_update_failure(*dir);
    return note ? json(*note) : json(nullptr);
}

}  // namespace

void register_update_commands(Dispatcher& d) {
    d.add("check_update_cmd", check_update);
    d.add_text("check_update_manifest_cmd", check_update_manifest);
    d.add("download_update_cmd", download_update_cmd);
    d.add("cancel_update_cmd", cancel_update);
    d.add("apply_update_cmd", apply_update_cmd);
    d.add_text("update_state_cmd", update_state_cmd);
    d.add("take_update_failure_cmd", take_update_failure_cmd);
}

}  // namespace vistelo
