// Ctrl-C (SIGINT) and SIGTERM stop `cnet` at once and in order: the poll
// prints its summary, the simulator's memory is saved, and the exit status
// tells which signal stopped it (128 + signal: 130 for Ctrl-C).
#pragma once

namespace cnettool {

class StopSignals {
public:
    StopSignals();   // catches SIGINT and SIGTERM
    ~StopSignals();  // gives them back
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    static bool Stopped();
    static int ExitStatus();  // 128 + the signal; 0 when none came
};

}  // namespace cnettool
