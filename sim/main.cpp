// cnet-sim: serves the simulated PLC on a TCP port, a pseudo-terminal or a
// serial port until SIGINT or SIGTERM.

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "sim/command_line.h"
#include "sim/line.h"
#include "sim/log_writer.h"
#include "sim/memory_files.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

// A short message on standard error unless that would wait more than a
// second (a pipe nobody reads must not keep the simulator from stopping).
void Tell(const std::string &text)
{
#if defined(_WIN32)
    std::fputs(text.c_str(), stderr);
#else
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 1000) != 1 || !(out.revents & POLLOUT)) return;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
#endif
}

struct StartupError {
    int status;  // 2: the user's input was bad; 1: the system refused
    std::string message;
};

std::vector<std::uint8_t> StationsOf(const StationFile &file, const Simulator &simulator)
{
    return file.station ? std::vector<std::uint8_t>{*file.station} : simulator.Stations();
}

// A memory file that does not exist yet but is also saved to starts empty,
// as a first run of a simulator that keeps its memory between runs would.
bool SavedTo(const CommandLine &line, const StationFile &file)
{
    for (const StationFile &save : line.saveFiles) {
        if (save.path == file.path && save.station == file.station) return true;
    }
    return false;
}

void LoadMemories(const CommandLine &line, Simulator &simulator)
{
    for (const StationFile &file : line.memoryFiles) {
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file.path, ignored)) && SavedTo(line, file)) {
            std::cerr << "cnet-sim: memory file " << file.path << " does not exist yet: starting empty, saved there on exit\n";
            continue;
        }
        for (std::uint8_t station : StationsOf(file, simulator)) {
            try {
                LoadMemoryFile(simulator.MemoryOf(station), file.path);
            } catch (const MemoryFileError &error) {
                throw StartupError{2, std::string("memory file ") + error.what()};
            }
        }
    }
}

// Before serving, so that hours of service do not end in a save that
// could never have worked.
void CheckSaveTargets(const CommandLine &line)
{
    for (const StationFile &file : line.saveFiles) {
        try {
            CheckSaveTarget(file.path);
        } catch (const MemoryFileError &error) {
            throw StartupError{2, std::string("--save ") + error.what()};
        }
    }
}

// False if a file could not be written; the previous file is then whole.
bool SaveMemories(const CommandLine &line, const Simulator &simulator)
{
    bool saved = true;
    for (const StationFile &file : line.saveFiles) {
        const std::uint8_t station = file.station ? *file.station : simulator.Stations().front();
        try {
            SaveMemoryFile(simulator.MemoryOf(station), file.path);
        } catch (const MemoryFileError &error) {
            Tell(std::string("cnet-sim: cannot save memory file ") + error.what() + "\n");
            saved = false;
        }
    }
    return saved;
}

// The frame log goes to a file or standard error through a writer that
// never holds up the line. Log lines carry wall-clock time; entries carry
// steady-clock time.
class FrameLogOutput {
public:
    explicit FrameLogOutput(const CommandLine &line)
    {
        if (line.quiet) return;
        if (line.logFile) {
            file_ = std::fopen(line.logFile->c_str(), "a");
            if (!file_) throw StartupError{2, "cannot write log file " + *line.logFile};
        }
        writer_ = std::make_unique<LogWriter>(file_ ? file_ : stderr);
    }

    ~FrameLogOutput()
    {
        Close();
        if (file_ && released_) std::fclose(file_);
    }
    FrameLogOutput(const FrameLogOutput &) = delete;
    FrameLogOutput &operator=(const FrameLogOutput &) = delete;

    void Attach(Simulator &simulator)
    {
        if (!writer_) return;
        simulator_ = &simulator;
        simulator.SetLog([writer = writer_.get()](const LogEntry &entry) {
            const auto wall = std::chrono::system_clock::now() +
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(entry.time - Clock::now());
            writer->Write(FormatLogLine(entry, wall));
        });
    }

    // Lines the log could not take; the writer has stopped.
    std::uint64_t Close()
    {
        if (!writer_) return dropped_;
        if (simulator_) simulator_->SetLog({});
        released_ = writer_->Close(std::chrono::seconds(1));
        dropped_ = writer_->Dropped();
        writer_.reset();
        return dropped_;
    }

private:
    std::FILE *file_ = nullptr;
    bool released_ = true;  // no writer thread uses file_ any more
    Simulator *simulator_ = nullptr;
    std::unique_ptr<LogWriter> writer_;
    std::uint64_t dropped_ = 0;
};

std::unique_ptr<Transport> OpenLine(const CommandLine &line, asio::io_context &io, Line &served)
{
    try {
        switch (line.line) {
        case LineKind::Tcp: return ListenTcp(io, served, line.tcpHost, line.tcpPort, line.clients);
        case LineKind::Pty: return OpenPty(io, served);
        case LineKind::Serial: return OpenSerial(io, served, line.device, line.deviceBaud);
        }
    } catch (const std::system_error &error) {
        const std::string device = line.line == LineKind::Serial ? " " + line.device : std::string();
        throw StartupError{1, "cannot open the line" + device + ": " + error.what()};
    }
    return nullptr;
}

void Tick(asio::steady_timer &timer, Line &line, std::chrono::milliseconds period)
{
    timer.expires_after(period);
    timer.async_wait([&timer, &line, period](asio::error_code error) {
        if (error) return;
        line.Tick(Clock::now());
        Tick(timer, line, period);
    });
}

// What was lost while serving: nothing is dropped without a word.
void ReportLosses(const LineCounters &counters, std::uint64_t logLinesDropped)
{
    if (counters.droppedBusy > 0)
        Tell("cnet-sim: " + std::to_string(counters.droppedBusy) + " requests dropped unanswered: their client had " +
             std::to_string(Line::kMaxWaitingPerClient) + " requests waiting already\n");
    if (logLinesDropped > 0)
        Tell("cnet-sim: " + std::to_string(logLinesDropped) + " frame log lines dropped: the log could not keep up\n");
}

int Serve(const CommandLine &line)
{
    Simulator simulator(line.options);
    for (std::uint8_t station : simulator.Stations())
        for (const auto &[area, words] : line.areaSizes) simulator.MemoryOf(station).Resize(area, words);
    LoadMemories(line, simulator);
    CheckSaveTargets(line);
    for (const FaultRule &rule : line.faults) simulator.AddFault(rule);
    FrameLogOutput log(line);
    log.Attach(simulator);
    Line served(simulator);
    {
        asio::io_context io;
        asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&io](asio::error_code, int) { io.stop(); });
        asio::steady_timer ticker(io);
        // Lets a partial frame time out, and a summary of drops reach the
        // log, even when the line stays silent.
        const auto period = line.options.interCharacterTimeout.count() > 0 ? line.options.interCharacterTimeout
                                                                             : std::chrono::milliseconds(500);
        Tick(ticker, served, period);
        const std::unique_ptr<Transport> transport = OpenLine(line, io, served);
        std::cout << transport->Address() << std::endl;
        io.run();
    }
    served.Tick(Clock::now());
    ReportLosses(served.Counters(), log.Close());
    return SaveMemories(line, simulator) ? 0 : 1;
}

}  // namespace
}  // namespace cnetsim

int main(int argc, char **argv)
{
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    // A file size limit then fails the write (and the save keeps the old
    // file) instead of killing the simulator with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        return cnetsim::Serve(cnetsim::ParseCommandLine(argc, argv));
    } catch (const cnetsim::CommandLineExit &exit) {
        return exit.status;
    } catch (const cnetsim::StartupError &error) {
        cnetsim::Tell("cnet-sim: " + error.message + "\n");
        return error.status;
    } catch (const std::exception &error) {
        cnetsim::Tell(std::string("cnet-sim: ") + error.what() + "\n");
        return 1;
    } catch (...) {
        cnetsim::Tell("cnet-sim: stopped by an unexpected error\n");
        return 1;
    }
}
