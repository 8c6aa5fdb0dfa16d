// The page's side of the watchdogs: heartbeat, pause and resume, and the note after a restart.
#include "src/watchdog.h"
#include "src/commands/commands.h"
#include "src/self_restart.h"

namespace vistelo {

namespace {

Result<json> ui_heartbeat(const Args&, Context&) {
    watchdog_heartbeat(watchdog_state(), now_secs());
    return json(nullptr);
}

Result<json> ui_watchdog_pause(const Args&, Context&) {
    watchdog_pause(watchdog_state(), now_secs());
    return json(nullptr);
}

Result<json> ui_watchdog_resume(const Args&, Context&) {
    watchdog_resume(watchdog_state(), now_secs());
    return json(nullptr);
}

Result<json> self_heal_note(const Args&, Context&) {
    auto note = self_heal_note_text();
    return note ? json(*note) : json(nullptr);
}

}  // namespace

void register_watchdog_commands(Dispatcher& d) {
    d.add("ui_heartbeat", ui_heartbeat);
    d.add("ui_watchdog_pause", ui_watchdog_pause);
    d.add("ui_watchdog_resume", ui_watchdog_resume);
    d.add("self_heal_note", self_heal_note);
}

}  // namespace vistelo
