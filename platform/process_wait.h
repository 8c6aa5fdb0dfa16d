// Waiting for processes: any process by its id through a process descriptor (pidfd), and our own
// children by reaping them.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace vistelo::platform {

enum class ProcessWait {
    ended,        // it ended within the time
    running,      // still running when the time was up
    not_found,    // no such process (it may have ended long ago)
    unsupported,  // the kernel offers no process descriptors
};

// Waits up to `timeout` for process `pid`, which need not be our child.
ProcessWait wait_for_process(pid_t pid, std::chrono::milliseconds timeout);

// Whether process `pid` exists (signal 0).
bool process_exists(pid_t pid);

// For a child of ours: whether it has ended (it is reaped then); -1 in `*code` for a child that
// was not ours or is gone.
bool child_has_ended(pid_t pid, int* code = nullptr);

// Kills a child of ours and reaps it.
void kill_child(pid_t pid);

}  // namespace vistelo::platform
