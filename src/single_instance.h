// The single-instance switch of the program: the first launch of a user's session becomes the
// primary; a later one hands its command line and working folder over and ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// What a second launch hands over: its arguments (program path first) and working folder.
struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

// {args, cwd}; an argument that is not UTF-8 goes as {"bytes": hexadecimal}.
std::string encode_second_launch(const SecondLaunch& launch);
// None for anything but an object {args: [text or {bytes}...], cwd: text}.
std::optional<SecondLaunch> decode_second_launch(std::string_view text);

enum class InstanceRole {
    Primary,    // this process receives later launches
    Forwarded,  // the running instance has this launch; end with code 0 before any window
    Alone,      // single instance is off (self-restarted) or could not be set up
};

// Claims the instance in the per-user runtime folder, or forwards `launch` to the running one.
// A self-restarted process takes no part. Called once, before the shell starts.
InstanceRole enter_single_instance(const SecondLaunch& launch, bool self_restarted);

// Receives each later launch on the listener's thread (launches that came before this call
// are handed over at once). Does nothing unless this process is the primary.
void on_second_launch(std::function<void(SecondLaunch)> handler);

}  // namespace vistelo
