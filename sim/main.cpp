// cnet-sim: serves the simulated PLC on a TCP port, a pseudo-terminal or a
// serial port until SIGINT or SIGTERM.

#include <csignal>
#include <fstream>
#include <iostream>

#include "sim/command_line.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

struct StartupError {
    int status;  // 2: the user's input was bad; 1: the system refused
    std::string message;
};

std::vector<std::uint8_t> StationsOf(const StationFile &file, const Simulator &simulator)
{
    return file.station ? std::vector<std::uint8_t>{*file.station} : simulator.Stations();
}

void LoadMemories(const CommandLine &line, Simulator &simulator)
{
    for (const StationFile &file : line.memoryFiles) {
        for (std::uint8_t station : StationsOf(file, simulator)) {
            std::ifstream in(file.path);
            if (!in) throw StartupError{2, "cannot read memory file " + file.path};
            try {
                simulator.MemoryOf(station).Load(in);
            } catch (const std::runtime_error &error) {
                throw StartupError{2, file.path + ": " + error.what()};
            }
        }
    }
}

// False if a file could not be written.
bool SaveMemories(const CommandLine &line, const Simulator &simulator)
{
    bool saved = true;
    for (const StationFile &file : line.saveFiles) {
        const std::uint8_t station = file.station ? *file.station : simulator.Stations().front();
        std::ofstream out(file.path);
        simulator.MemoryOf(station).Save(out);
        out.close();
        if (!out) {
            std::cerr << "cnet-sim: cannot write memory file " << file.path << "\n";
            saved = false;
        }
    }
    return saved;
}

// Log lines carry wall-clock time; entries carry steady-clock time.
void SetUpLog(const CommandLine &line, Simulator &simulator, std::ofstream &file)
{
    if (line.quiet) return;
    if (line.logFile) {
        file.open(*line.logFile, std::ios::app);
        if (!file) throw StartupError{2, "cannot write log file " + *line.logFile};
    }
    std::ostream &out = line.logFile ? static_cast<std::ostream &>(file) : std::cerr;
    simulator.SetLog([&out](const LogEntry &entry) {
        const auto wall = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(entry.time - Clock::now());
        out << FormatLogLine(entry, wall) << std::endl;
    });
}

std::unique_ptr<Transport> OpenLine(const CommandLine &line, asio::io_context &io, Simulator &simulator)
{
    try {
        switch (line.line) {
        case LineKind::Tcp: return ListenTcp(io, simulator, line.tcpHost, line.tcpPort);
        case LineKind::Pty: return OpenPty(io, simulator);
        case LineKind::Serial: return OpenSerial(io, simulator, line.device, line.deviceBaud);
        }
    } catch (const std::system_error &error) {
        throw StartupError{1, std::string("cannot open the line: ") + error.what()};
    }
    return nullptr;
}

// Lets a partial frame time out even when the line stays silent, so the
// log shows the drop when it happens.
void Tick(asio::steady_timer &timer, Simulator &simulator, std::chrono::milliseconds period)
{
    timer.expires_after(period);
    timer.async_wait([&timer, &simulator, period](asio::error_code error) {
        if (error) return;
        simulator.Receive({}, Clock::now());
        Tick(timer, simulator, period);
    });
}

int Serve(const CommandLine &line)
{
    Simulator simulator(line.options);
    for (std::uint8_t station : simulator.Stations())
        for (const auto &[area, words] : line.areaSizes) simulator.MemoryOf(station).Resize(area, words);
    LoadMemories(line, simulator);
    for (const FaultRule &rule : line.faults) simulator.AddFault(rule);
    std::ofstream logFile;
    SetUpLog(line, simulator, logFile);

    asio::io_context io;
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&io](asio::error_code, int) { io.stop(); });
    asio::steady_timer ticker(io);
    if (line.options.interCharacterTimeout.count() > 0) Tick(ticker, simulator, line.options.interCharacterTimeout);
    {
        const std::unique_ptr<Transport> transport = OpenLine(line, io, simulator);
        std::cout << transport->Address() << std::endl;
        io.run();
    }
    return SaveMemories(line, simulator) ? 0 : 1;
}

}  // namespace
}  // namespace cnetsim

int main(int argc, char **argv)
{
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        return cnetsim::Serve(cnetsim::ParseCommandLine(argc, argv));
    } catch (const cnetsim::CommandLineExit &exit) {
        return exit.status;
    } catch (const cnetsim::StartupError &error) {
        std::cerr << "cnet-sim: " << error.message << "\n";
        return error.status;
    }
}
