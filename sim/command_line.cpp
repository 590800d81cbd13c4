/*
 * Turns the simulator's arguments into a CommandLine, or throws a CommandLineExit that carries the
 * exit status. CLI11 sorts the arguments into strings and flags and enforces which options may be
 * combined; the helpers here then convert the strings and check their ranges. A helper reports a
 * bad value by throwing Usage, which ParseCommandLine prints on standard error and turns into
 * status 2. CheckStationFiles compares the memory and save files with the served stations, so it
 * has to run after all of them are parsed.
 */
#include "sim/command_line.h"
#include "sim/number_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

namespace cnetsim {
namespace {

constexpr const char *kDescription =
    "cnet-sim: a PLC that speaks the Cnet dedicated protocol (RSS, RSB, WSS, WSB, with and without BCC),\n"
    "one or more stations on one line, with fault injection and a frame log.\n"
    "Prints the address it serves (HOST:PORT or the pseudo-terminal's path) as the first line on\n"
    "standard output, serves until SIGINT or SIGTERM, then saves memory if asked to.\n\n"
    "Examples:\n"
    "  cnet-sim --tcp 127.0.0.1:0 --station 1,2 --memory setup.mem\n"
    "  cnet-sim --pty --baud 9600 --fault nak:7132,every=5 --log frames.log\n"
    "  cnet-sim --port /dev/ttyUSB0 --baud 19200 --station 31\n";

// A problem with what the user typed. The handler in ParseCommandLine catches the base class, so
// an std::invalid_argument from another call in that block ends the same way.
struct Usage : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The text in what opens the message: "300" for a station gives "--station: station '300' is not a
// number from 0 to 255". Callers narrow the result with a cast, so max must not exceed what their
// type holds.
std::uint64_t Integer(const std::string &text, std::uint64_t min, std::uint64_t max, const std::string &what)
{
    if (const auto value = ParseWholeNumber(text, min, max)) return *value;
    throw Usage(what + " '" + text + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max));
}

// Whole milliseconds, up to an hour: the framing counts in milliseconds.
std::chrono::milliseconds Timeout(const std::string &text)
{
    const auto duration = ParseDurationText(text, std::chrono::hours(1));
    // The count is in microseconds: 1.5ms is 1500, leaves 500 and is refused, where the cast below
    // would silently drop the half millisecond.
    if (!duration || duration->count() % 1000 != 0)
        throw Usage("--timeout '" + text + "' is not a duration of whole milliseconds from 0 to 1h, such as 500ms or 1.5s");
    return std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
}

// Splits the list at commas and keeps the order typed. An empty item, as in "1,,2" or after a
// trailing comma, is not skipped but goes to Integer like any other.
std::vector<std::uint8_t> Stations(const std::string &list)
{
    std::vector<std::uint8_t> stations;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto station = static_cast<std::uint8_t>(Integer(item, 0, 255, "--station: station"));
        // Compares numbers rather than text, so two spellings of one station still count as a
        // repeat.
        for (std::uint8_t known : stations)
            if (known == station) throw Usage("--station: station " + item + " is named twice");
        stations.push_back(station);
        if (comma == std::string::npos) return stations;
        start = comma + 1;
    }
}

// "HOST:PORT", ":PORT", "PORT", "[v6]:PORT"
void TcpAddress(const std::string &text, CommandLine &line)
{
    // Splitting at the last colon keeps those of an IPv6 address in the host: "[::1]:502" gives
    // "[::1]" and "502", and the brackets are dropped below. Without a colon the whole text is the
    // port.
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // For ":502" or "502" the host is empty and line.tcpHost keeps the value it already had.
    if (!host.empty()) line.tcpHost = host;
    line.tcpPort = static_cast<std::uint16_t>(Integer(port, 0, 65535, "--tcp: port"));
}

std::pair<char, std::uint32_t> AreaSize(const std::string &text)
{
    const std::size_t equals = text.find('=');
    // The equals sign must be the second character, so "m=500" gives area M and 500 words, while
    // "MM=500" and "=500" give '?', which is no area letter. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    const char area = text.size() > 1 && equals == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) : '?';
    if (!Memory::HasArea(area)) throw Usage("--size '" + text + "': expected AREA=WORDS, AREA one of P M K L F D S T C");
    return {area, static_cast<std::uint32_t>(Integer(text.substr(2), 0, 10'000'000, "--size: words"))};
}

// "[STATION=]FILE"
StationFile ForStation(const std::string &text, const char *option)
{
    // The prefix is taken for a station only if it is written as a number, so file names may
    // contain an equals sign: "2=a.mem" is station 2 with a.mem, but "run=1.mem" is a file name as
    // a whole. A numeric prefix above 255, as in "300=a.mem", is an error and not a name.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return {std::nullopt, text};
    const std::string prefix = text.substr(0, equals);
    // More than two characters are required, so a bare "0x" is not a number and its text stays a
    // file name.
    const bool hex = prefix.size() > 2 && prefix[0] == '0' && (prefix[1] == 'x' || prefix[1] == 'X') &&
                     prefix.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    const bool numeric = hex || prefix.find_first_not_of("0123456789") == std::string::npos;
    if (!numeric) return {std::nullopt, text};
    return {static_cast<std::uint8_t>(Integer(prefix, 0, 255, std::string(option) + ": station")), text.substr(equals + 1)};
}

// Needs the station list to be complete. A memory file without a station is meant for all of them,
// but a save file without one is clear only when a single station is served, so only --save has
// that extra test.
void CheckStationFiles(const CommandLine &line)
{
    for (const StationFile &file : line.memoryFiles)
        if (file.station && !std::count(line.options.stations.begin(), line.options.stations.end(), *file.station))
            throw Usage("--memory: station " + std::to_string(*file.station) + " is not served");
    for (const StationFile &file : line.saveFiles) {
        if (!file.station && line.options.stations.size() > 1)
            throw Usage("--save: with several stations, name one: --save STATION=FILE");
        if (file.station && !std::count(line.options.stations.begin(), line.options.stations.end(), *file.station))
            throw Usage("--save: station " + std::to_string(*file.station) + " is not served");
    }
}

}  // namespace

CommandLine ParseCommandLine(int argc, char **argv)
{
    CLI::App app(kDescription, "cnet-sim");
    app.set_version_flag("--version", std::string("cnet-sim ") + CNET_VERSION, "Print the version and exit");
    // Values arrive as text, and an empty string means the option was not given, which leaves the
    // default in CommandLine alone. The station list is parsed in every case and so starts with
    // its default here.
    std::string tcp, device, stations = "1", baud, words, timeout, maxFrame, log, clients;
    std::vector<std::string> sizes, memories, saves, faults;
    bool pty = false, quiet = false;

    auto *tcpOption = app.add_option("--tcp", tcp, "Listen for TCP connections (loopback by default; port 0: any free port)")
                          ->type_name("[HOST:]PORT");
    auto *clientsOption =
        app.add_option("--clients", clients,
                       "With --tcp: serve up to N connections at once, their requests answered one at a time in "
                       "arrival order (default 1: the newest connection takes the line over)")
            ->type_name("N");
    auto *ptyOption = app.add_flag("--pty", pty, "Serve a new pseudo-terminal and print its path");
    auto *portOption = app.add_option("--port", device, "Serve a serial port")->type_name("DEVICE");
    // An exclusion in CLI11 works in both directions, so these two calls cover all three pairs of
    // line options. The needs below works one way: --clients requires --tcp, not the reverse.
    tcpOption->excludes(ptyOption, portOption);
    ptyOption->excludes(portOption);
    clientsOption->needs(tcpOption);
    app.add_option("--station", stations, "Stations served, each with its own memory, 0 to 255 (default 1)")
        ->type_name("N[,N...]");
    app.add_option("--baud", baud,
                   "Pace replies at N baud, 10 bits a byte; with --port the port's rate (default 9600), paced by the port")
        ->type_name("N");
    app.add_option("--words", words, "Words in every area (default 100000: 0 to 99999)")->type_name("N");
    app.add_option("--size", sizes, "Words in one area; 0: the PLC lacks the area (answers 1132)")->type_name("AREA=N");
    app.add_option("--timeout", timeout, "Inter-character time-out, e.g. 500ms or 1.5s; a bare number is in ms (default 500ms; 0: none)")
        ->type_name("DURATION");
    app.add_option("--max-frame", maxFrame, "Longest request, ENQ to EOT (default 256)")->type_name("BYTES");
    app.add_option("--memory", memories, "Load a memory file into every station, or into STATION")
        ->type_name("[STATION=]FILE");
    app.add_option("--save", saves, "Save the memory to FILE on exit")->type_name("[STATION=]FILE");
    app.add_option("--fault", faults, "Add a fault rule, e.g. nak:7132,every=3 (see docs/sim.md)")->type_name("RULE");
    app.add_option("--log", log, "Write the frame log to FILE (default: standard error; '-': standard error)")
        ->type_name("FILE");
    app.add_flag("--quiet", quiet, "No frame log");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 also throws for --help and --version; exit prints their text and returns 0. Its
        // various codes for real parse errors are all folded into 2, the status used for bad
        // values below.
        const int status = app.exit(error);
        throw CommandLineExit{status == 0 ? 0 : 2};
    }

    CommandLine line;
    try {
        // The exclusions rule out two lines at once but not the absence of any, which is caught
        // here.
        if (!tcpOption->count() && !pty && !portOption->count())
            throw Usage("name a line to serve: --tcp [HOST:]PORT, --pty or --port DEVICE");
        if (tcpOption->count()) TcpAddress(tcp, line);
        // Exactly one line option is present by now, so Tcp is what remains when the other two are
        // not.
        line.line = pty ? LineKind::Pty : portOption->count() ? LineKind::Serial : LineKind::Tcp;
        line.device = device;
        if (!clients.empty()) line.clients = static_cast<std::size_t>(Integer(clients, 1, 64, "--clients"));
        line.options.stations = Stations(stations);
        if (!baud.empty()) {
            const auto rate = static_cast<std::uint32_t>(Integer(baud, 50, 4'000'000, "--baud"));
            // With 19200 given, a serial line gets a deviceBaud of 19200 and an options.baud of 0;
            // a pseudo-terminal or TCP line gets 19200 in both.
            line.deviceBaud = rate;
            // A real port paces itself; elsewhere the simulator paces its replies.
            line.options.baud = line.line == LineKind::Serial ? 0 : rate;
        }
        if (!words.empty()) line.options.wordsPerArea = static_cast<std::uint32_t>(Integer(words, 0, 10'000'000, "--words"));
        for (const std::string &size : sizes) line.areaSizes.push_back(AreaSize(size));
        if (!timeout.empty()) line.options.interCharacterTimeout = Timeout(timeout);
        if (!maxFrame.empty()) line.options.maxFrameBytes = Integer(maxFrame, 16, 65536, "--max-frame");
        for (const std::string &memory : memories) line.memoryFiles.push_back(ForStation(memory, "--memory"));
        for (const std::string &save : saves) line.saveFiles.push_back(ForStation(save, "--save"));
        for (const std::string &fault : faults) line.faults.push_back(ParseFaultRule(fault));
        // Both a missing --log and "-" leave logFile unset, which stands for standard error.
        if (!log.empty() && log != "-") line.logFile = log;
        line.quiet = quiet;
        CheckStationFiles(line);
    } catch (const std::invalid_argument &problem) {
        std::cerr << "cnet-sim: " << problem.what() << "\nRun with --help for more information.\n";
        throw CommandLineExit{2};
    }
    return line;
}

}  // namespace cnetsim
