// cnet: read and write PLC memory over the Cnet dedicated protocol.
//
//   cnet read D100 10            cnet write D10 0x1234 4660
//   cnet read D100:f32 4         cnet write D200:str "PUMP-1"
//   cnet set M37 1               cnet poll D100 10 --interval 500ms
//
// Exit status: 0 done, 1 the PLC or the link failed, 2 bad input,
// 128 + signal when stopped by Ctrl-C or SIGTERM.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

using namespace cnettool;

constexpr const char *kUsage =
    "usage: cnet [OPTIONS] read ADDRESS[:TYPE] [COUNT]\n"
    "       cnet [OPTIONS] write ADDRESS[:TYPE] VALUE...\n"
    "       cnet [OPTIONS] set BIT 0|1\n"
    "       cnet [OPTIONS] poll ADDRESS[:TYPE] [COUNT] [--interval DURATION] [--count N]\n"
    "The PLC is the built-in simulator unless --port DEVICE or --tcp HOST:PORT is given.\n"
    "Try: cnet read D100 10     Every option: cnet --help\n";

int ParseFailure(const CLI::App &app, const CLI::ParseError &e)
{
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && rest.empty()) {
        std::cerr << "cnet: say what to do: read, write, set or poll\n" << kUsage;
    } else if (app.get_subcommands().empty() && !rest.empty()) {
        std::cerr << "cnet: unknown command '" << rest.front() << "': use read, write, set or poll\n";
    } else {
        std::cerr << "cnet: " << e.what() << " (see cnet --help)\n";
    }
    return kExitBadInput;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"cnet: read and write PLC memory over the Cnet dedicated protocol"};
    Settings settings;
    DescribeCommandLine(app, settings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return ParseFailure(app, e);
    }
    try {
        return RunCommand(settings);
    } catch (const cnethost::InvalidRequestError &e) {
        std::cerr << "cnet: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::cerr << "cnet: " << e.what() << "\n";
        return kExitFailed;
    }
}
