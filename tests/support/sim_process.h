// cnet-sim running as a separate process, serving a pseudo-terminal or a
// TCP port on loopback; it prints where it serves as its first line.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace testing_support {

enum class SimTransport { Pty, Tcp };

inline const char *TransportName(SimTransport t) { return t == SimTransport::Pty ? "pty" : "tcp"; }

class SimProcess {
public:
    explicit SimProcess(SimTransport transport, const std::vector<std::string> &extra = {})
        : transport_(transport), child_(Argv(transport, extra)), address_(child_.FirstLine())
    {
    }

    SimTransport Transport() const { return transport_; }
    // The pseudo-terminal's path, or HOST:PORT.
    const std::string &Address() const { return address_; }
    // The cnet options that reach it.
    std::vector<std::string> LinkArgs() const
    {
        return {transport_ == SimTransport::Pty ? "--port" : "--tcp", address_};
    }

private:
    static std::vector<std::string> Argv(SimTransport transport, const std::vector<std::string> &extra)
    {
        std::vector<std::string> argv{CNET_SIM_PATH, "--quiet"};
        if (transport == SimTransport::Pty) argv.push_back("--pty");
        else argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    SimTransport transport_;
    ChildProcess child_;
    std::string address_;
};

// "--fault RULE" for each rule.
inline std::vector<std::string> Faults(const std::vector<std::string> &rules)
{
    std::vector<std::string> args;
    for (const std::string &rule : rules) args.insert(args.end(), {"--fault", rule});
    return args;
}

}  // namespace testing_support
