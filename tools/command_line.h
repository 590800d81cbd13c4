// cnet's command line: typed options (numbers and durations read by the
// shared number grammar) and one CLI11 subcommand per command, whose
// callback names the command to run.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/typed_value.h"
#include "tools/link_setup.h"
#include "tools/output.h"

namespace cnettool {

struct Settings;
struct Session;

// A command checks its operands (InvalidRequestError) before any link is
// opened, then runs in a session; it returns the exit status.
struct Command {
    using Check = void (*)(const Settings &);
    using Run = int (*)(const Settings &, Session &);
    Check check = nullptr;
    Run run = nullptr;
};

struct Settings {
    LinkOptions link;
    int station = 1;                  // the first of `stations`
    std::vector<int> stations{1};     // --station 1,2,5: reads go to each in turn
    std::chrono::milliseconds timeout{1000};
    std::chrono::milliseconds interByteTimeout{100};  // 0: no limit between bytes
    std::chrono::milliseconds lateLimit{0};           // 0: the library's default
    int retries = 2;
    bool retryWrites = false;
    bool confirmReads = false;
    bool noBlockCheck = false;  // frames in the plain form, for a peer without block checks
    std::string driver;
    Format format = Format::Table;
    bool trace = false;
    cnethost::WordOrder wordOrder = cnethost::WordOrder::LowFirst;
    bool byteSwap = false;
    bool wholeWords = false;  // bit reads: every bit of the words read, not only those asked for

    // The command and its operands.
    Command command;
    std::string address;
    int count = 1;
    std::vector<std::string> values;
    std::chrono::milliseconds interval{1000};
    int rounds = 0;
    bool pollOptionsGiven = false;  // --interval or --count, which only poll takes
};

// Adds every option and command to `app`, storing into `settings`.
void DescribeCommandLine(CLI::App &app, Settings &settings);

}  // namespace cnettool
