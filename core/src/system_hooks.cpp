/*
 * Keeps one process-wide set of hooks behind a mutex and forwards program runs and PATH look-ups
 * to it. Callers work on a copy taken under the lock, so a slow hook blocks nobody and may itself
 * call back in here.
 */
#include "core/src/system_hooks.h"

#include <mutex>
#include <string>

namespace vistelo {

namespace {

struct HookState {
    std::mutex mutex;
    SystemHooks hooks;
};

HookState& state() {
    static HookState s;
    return s;
}

}  // namespace

void set_system_hooks(SystemHooks hooks) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hooks = std::move(hooks);
}

SystemHooks system_hooks() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.hooks;
}

Result<ProcessOutput> run_program(const ProcessCommand& command, std::uint64_t timeout_seconds,
                                  std::string_view label) {
    auto run = system_hooks().run_process;
    // Calling an empty std::function would throw.
    if (!run) return fail(std::string(label) + "启动失败: 没有可用的程序运行器");
    return run(command, timeout_seconds, label);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    auto find = system_hooks().find_program;
    if (!find) return std::nullopt;
    return find(name);
}

}  // namespace vistelo
