// The cnet-sim command line, read into what main needs to start serving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace cnetsim {

enum class LineKind { Tcp, Pty, Serial };

// A file for one station, or (no station) for every station served.
struct StationFile {
    std::optional<std::uint8_t> station;
    std::string path;
};

struct CommandLine {
    Options options;
    std::vector<std::pair<char, std::uint32_t>> areaSizes;
    LineKind line = LineKind::Tcp;
    std::string tcpHost = "127.0.0.1";
    std::uint16_t tcpPort = 0;
    std::size_t clients = 1;  // TCP connections served at once
    std::string device;
    std::uint32_t deviceBaud = 9600;
    std::vector<StationFile> memoryFiles;
    std::vector<StationFile> saveFiles;
    std::vector<FaultRule> faults;
    std::optional<std::string> logFile;  // none: standard error
    bool quiet = false;
};

// Thrown when the command line has been dealt with: help printed (status
// 0) or a problem reported on standard error (status 2).
struct CommandLineExit {
    int status;
};

CommandLine ParseCommandLine(int argc, char **argv);

}  // namespace cnetsim
