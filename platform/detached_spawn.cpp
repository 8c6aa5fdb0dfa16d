/*
 * Starts a program through posix_spawn and returns its pid without waiting for it. The environment
 * and argument strings are built first, then the file actions for descriptors and working
 * directory, then the attributes for signals and session; actions and attributes are destroyed
 * whether or not the spawn worked. The shorter overload runs with default DetachedOptions.
 */
#include "platform/detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "platform/engine_environment.h"

namespace vistelo::platform {

Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env) {
    return spawn_detached(exe, args, extra_env, DetachedOptions{});
}

Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             const DetachedOptions& options) {
    std::vector<std::string> env_text = program_environment(extra_env);

    // These arrays point into env_text and arg_copy, which must not change or go away until
    // posix_spawn has returned; both end with the null pointer that exec expects.
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_copy = args;
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Our descriptors are opened close-on-exec; this also covers any a library left open, so
    // the instance lock and socket can never pass to the new process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.null_stdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Happens in the child before the exec, so a relative `exe` is resolved against working_dir,
    // not our directory.
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive an exec, so both the mask and the dispositions are reset
    // explicitly.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return fail(std::strerror(rc));
    return pid;
}

}  // namespace vistelo::platform
