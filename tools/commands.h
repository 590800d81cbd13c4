// What each cnet command does, and the run that carries one out: operands
// checked, then the driver loaded, the link opened, the command run, and
// the simulator's memory saved whatever happened.
#pragma once

#include "host/client.h"
#include "tools/command_line.h"
#include "tools/output.h"

namespace cnettool {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;

struct Session {
    cnethost::Client &client;
    Output &out;
};

Command ReadCommand();
Command WriteCommand();
Command SetCommand();
Command PollCommand();

// Throws cnethost::Error (InvalidRequestError: bad input) and returns the
// exit status otherwise.
int RunCommand(const Settings &settings);

}  // namespace cnettool
