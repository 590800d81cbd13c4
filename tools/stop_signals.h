// Ctrl-C (SIGINT) and SIGTERM stop `cnet` at once and in order: the
// client's Cancellation ends whatever wait is running, the poll prints its
// summary, the simulator's memory is saved, and the exit status tells
// which signal stopped it (128 + signal: 130 for Ctrl-C). A second signal
// of the same kind ends the program the default way.
#pragma once

#include <memory>

#include "host/cancellation.h"

namespace cnettool {

class StopSignals {
public:
    // Catches SIGINT and SIGTERM, cancelling `cancellation` on either.
    explicit StopSignals(std::shared_ptr<cnethost::Cancellation> cancellation);
    ~StopSignals();  // gives them back
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    static bool Stopped();
    static int ExitStatus();  // 128 + the signal; 0 when none came

private:
    std::shared_ptr<cnethost::Cancellation> cancellation_;
};

}  // namespace cnettool
