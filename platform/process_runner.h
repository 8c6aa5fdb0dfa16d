// The one way the program runs another program: to its end, under a deadline, with everything
// it printed handed back.
//
// Every child is forked and executed by one long-lived spawner thread, so that the parent-death
// signal each child asks for (SIGKILL) stays tied to the life of the program rather than to the
// thread that happened to want the child. A child gets standard input from /dev/null, standard
// output and standard error in two files created exclusively in the per-user runtime folder, and
// none of our other descriptors. Every running child is in a registry that kills it when the
// program exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/child_process.h"
#include "base/result.h"

namespace vistelo::platform {

namespace fs = std::filesystem;

using vistelo::ProcessCommand;
using vistelo::ProcessOutput;

// Runs `command` and waits until it ends or `timeout_seconds` pass, after which the child (and
// anything it started in its process group) is killed. `label` names the program in every
// error text: "{label}: 建临时文件失败: {}", "{label}启动失败: {}", "{label}等待失败: {}",
// "{label}超时（{timeout}s），已终止". A child ending with a non-zero code is a completed run.
Result<ProcessOutput> run_process_with_timeout(const ProcessCommand& command,
                                               std::uint64_t timeout_seconds,
                                               std::string_view label);

// A child that keeps running and talks over pipes: we write its standard input and read its
// standard output; its standard error goes to /dev/null. Started, registered and tied to the
// program exactly like the children above, but without a deadline.
struct PipedProcess {
    int pid = -1;
    int stdin_fd = -1;   // ours to write, close-on-exec
    int stdout_fd = -1;  // ours to read, close-on-exec; the reader closes it
};

// Starts the child; the error is the system's reason text. SIGPIPE is ignored from then on, so a
// write to a child that has ended fails with EPIPE.
Result<PipedProcess> start_piped_process(const ProcessCommand& command);

// Closes our input end, kills the child and its process group and waits for it to end (no time
// limit: a SIGKILLed child always ends). `stdout_fd` is left to whoever reads it.
void end_piped_process(PipedProcess& child);

// Kills every child still running (also done when the program exits normally).
void kill_all_children();

// How many children the runner has running right now.
std::size_t running_child_count();

// The first executable regular file named `name` in the folders of PATH.
std::optional<fs::path> find_program_on_path(std::string_view name);

}  // namespace vistelo::platform
