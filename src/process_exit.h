// Ending the process; the shell and tests supply their own way.
#pragma once

namespace vistelo {

class ProcessExit {
  public:
    virtual ~ProcessExit() = default;
    // Does not return in the real program.
    virtual void exit_process(int code) = 0;
};

// Flushes standard streams and ends the process at once.
[[noreturn]] void exit_now(int code);

}  // namespace vistelo
