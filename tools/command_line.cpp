/*
 * Declares the command line to CLI11 and ties its options to the fields of one Settings object,
 * which parsing then fills. Most option text passes first through a transform that checks it and
 * rewrites it into a form CLI11 can convert to the field's type. A command's callback only stores
 * its pair of check and run functions; nothing is executed until parsing is over. The callbacks
 * keep references to the settings, so that object has to outlive the parse.
 */
#include "tools/command_line.h"

#include <optional>
#include <utility>

#include "host/address.h"
#include "host/link_description.h"
#include "tools/commands.h"
#include "tools/help_text.h"
#include "tools/option_values.h"

namespace cnettool {
namespace {

namespace limits = cnethost::limits;

// One of a few words, handed to CLI11 as the enum's number.
template <typename Enum>
CLI::Validator Choice(std::vector<std::pair<std::string, Enum>> words)
{
    // Joined once for the error text, for example "table, csv, json"; the comma is left out before
    // the first word.
    std::string names;
    for (const auto &word : words) names += (names.empty() ? "" : ", ") + word.first;
    // The lambda holds copies of the list and the names because the validator is called during
    // parsing, long after this function has returned.
    return CLI::Validator(
        [words, names](std::string &text) {
            for (const auto &[word, value] : words) {
                // The match is exact, so "CSV" is refused where "csv" is taken.
                if (text == word) {
                    // The text is changed in place: CLI11 converts what the transform leaves
                    // behind, and it reads an enum from its number. An empty return string means
                    // the value was accepted.
                    text = std::to_string(static_cast<int>(value));
                    return std::string();
                }
            }
            // A non-empty return is the error message, which CLI11 throws as a parse error.
            return "'" + text + "' is not one of " + names;
        },
        "", "choice");
}

// The host's parity words, handed to CLI11 as the enum's number.
CLI::Validator ParityChoice()
{
    // The accepted spellings are whatever the host's ParseParity takes, so the error text and the
    // help have to follow that function.
    return CLI::Validator(
        [](std::string &text) {
            const std::optional<cnethost::Parity> parity = cnethost::ParseParity(text);
            if (!parity) return "'" + text + "' is not one of none, even, odd";
            text = std::to_string(static_cast<int>(*parity));
            return std::string();
        },
        "", "parity");
}

// Serial options are kept with the names of those actually typed, because a value equal to its
// default can't otherwise be told from one not given.
void AddLinkOptions(CLI::App &app, Settings &s)
{
    LinkOptions &link = s.link;
    auto *port = app.add_option("--port", link.serial.device, "serial port device (/dev/ttyUSB0)")->type_name("DEVICE")->group("Link");
    // Shared set-up for the serial options. The target is a generic reference so that numbers and
    // the parity enum both fit, and the default shown in the help is read from the target now, so
    // the settings must already hold their defaults. The callback gets the name by copy and the
    // link by reference.
    auto serial = [&](const char *name, auto &target, CLI::Validator check, const char *about) {
        return app.add_option(name, target, about)
            ->transform(check)
            ->capture_default_str()
            ->group("Link")
            ->each([&link, name](const std::string &) {
                // A name is entered once, however often the callback runs for it.
                if (std::find(link.serialOptionsGiven.begin(), link.serialOptionsGiven.end(), name) ==
                    link.serialOptionsGiven.end())
                    link.serialOptionsGiven.emplace_back(name);
            });
    };
    serial("--baud", link.serial.baud, Limited(limits::kBaud), "baud rate, with --port")->type_name("N");
    // The default is given as a word here, replacing the text captured in the helper, so that the
    // help shows what a user would type.
    serial("--parity", link.serial.parity, ParityChoice(), "none, even or odd (or N, E, O), with --port")
        ->type_name("none|even|odd")
        ->default_str("none");
    serial("--data-bits", link.serial.dataBits, Limited(limits::kDataBits), "5 to 8, with --port")->type_name("N");
    serial("--stop-bits", link.serial.stopBits, Limited(limits::kStopBits), "1 or 2, with --port")->type_name("N");
    auto *tcp = app.add_option("--tcp", link.tcp, "serial gateway HOST:PORT ([::1]:4001 for IPv6)")
                    ->transform(TcpAddress())
                    ->type_name("HOST:PORT")
                    ->group("Link");
    auto *sim = app.add_flag("--sim", link.sim, "the embedded PLC simulator (the default)")->group("Link");
    // CLI11 applies an exclusion in both directions, so these calls cover all three pairs. Giving
    // none of the three is still a valid command line.
    port->excludes(tcp)->excludes(sim);
    tcp->excludes(sim);
    app.add_option("--sim-memory", link.simMemory,
                   "simulator memory file (absent or a regular file): loaded if it exists, saved at exit when "
                   "something was written")
        ->type_name("FILE")
        ->group("Simulator");
    app.add_option("--sim-fault", link.simFaults, "simulator fault rule, repeatable (see below)")
        ->type_name("RULE")
        ->group("Simulator");
}

void AddProtocolOptions(CLI::App &app, Settings &s)
{
    // Taken through a function because one text fills two fields: the whole list, and its first
    // entry as the single station.
    app.add_option_function<std::string>(
           "--station",
           [&s](const std::string &list) {
               // The list starts out holding station 1; without this, "--station 2" would ask for
               // stations 1 and 2.
               s.stations.clear();
               // Runs at least once, so front() below has an element. For "1,2,5" (size 5) the
               // pieces start at 0, 2 and 4; the last search finds no comma, the min turns that
               // into 5, and start becomes 6, which ends the loop.
               for (size_t start = 0; start <= list.size();) {
                   const size_t comma = std::min(list.find(',', start), list.size());
                   // std::stoi reads base 10 here and would stop at the x of "0x1F", giving 0, so
                   // this depends on the transform below handing over plain decimal numbers.
                   s.stations.push_back(std::stoi(list.substr(start, comma - start)));
                   start = comma + 1;
               }
               s.station = s.stations.front();
           },
           "PLC station number, 0 to 31 (or 0x0 to 0x1F); reads take several: 1,2,5")
        ->transform(LimitedList(limits::kStation))
        ->type_name("N[,N...]")
        ->default_str("1");
    // The default_str texts only feed the help. The defaults in force are the initialisers in
    // Settings, so the two must be changed together.
    app.add_option("--timeout", s.timeout, "response time-out, 1 ms to 10 min (500ms, 2s; bare number: ms)")
        ->transform(Limited(limits::kResponseTimeout))
        ->type_name("DURATION")
        ->default_str("1000ms");
    app.add_option("--inter-byte-timeout", s.interByteTimeout,
                   "longest gap inside a reply; 0: off (the reply still has to come within the response time-out)")
        ->transform(Limited(limits::kInterByteTimeout))
        ->type_name("DURATION")
        ->default_str("100ms");
    app.add_option("--late-limit", s.lateLimit,
                   "how long a frame sent and not answered is owed its reply before another frame is sent "
                   "(0: three response time-outs)")
        ->transform(Limited(limits::kLateLimit))
        ->type_name("DURATION")
        ->default_str("0");
    app.add_option("--retries", s.retries, "further tries of a read after a time-out or a bad reply, 0 to 100")
        ->transform(Limited(limits::kReadRetries))
        ->type_name("N")
        ->capture_default_str();
    // Carries no number of its own: with it writes get the --retries count, without it they get no
    // further tries.
    app.add_flag("--retry-writes", s.retryWrites, "retry writes too (a write may then be done twice)");
    app.add_flag("--confirm-reads", s.confirmReads, "read every frame twice; accept only matching data");
    app.add_flag("--no-block-check", s.noBlockCheck,
                 "send frames without a block check (upper-case commands), for a peer that does not speak the checked form");
    app.add_option("--driver", s.driver, "driver library: a path, or a name looked up here and then on the loader's path");
    // The enum type is spelled out because it can't be deduced from a braced list.
    app.add_option("--format", s.format, "table, csv or json")
        ->transform(Choice<Format>({{"table", Format::Table}, {"csv", Format::Csv}, {"json", Format::Json}}))
        ->type_name("table|csv|json")
        ->default_str("table");
    app.add_flag("--trace", s.trace, "print every frame and every time-out, retry and discard on standard error");
    app.add_option("--word-order", s.wordOrder, "words of a wider value: low-first (the PLC's way) or high-first")
        ->transform(Choice<cnethost::WordOrder>(
            {{"low-first", cnethost::WordOrder::LowFirst}, {"high-first", cnethost::WordOrder::HighFirst}}))
        ->type_name("low-first|high-first")
        ->default_str("low-first");
    app.add_flag("--byte-swap", s.byteSwap, "exchange the two bytes of every word of a typed value");
    app.add_flag("--whole-words", s.wholeWords,
                 "with a read of bits held in words: show every bit of the words read, not only those asked for");
}

// poll's own options, taken before the command as well as after it.
void AddPollOptions(CLI::App &app, Settings &s)
{
    // Noted even when the value equals the default, so that RunCommand can refuse these options
    // with any other command.
    const auto given = [&s](const auto &) { s.pollOptionsGiven = true; };
    app.add_option("--interval", s.interval, "with poll: time between polls (500ms, 2s); below 100 ms: 100 ms")
        ->transform(Limited(limits::kPollInterval))
        ->type_name("DURATION")
        ->default_str("1s")
        ->group("Poll")
        ->each(given);
    // Not the same as the positional count: "poll D100 10 --count 5" reads ten words in each of
    // five polls.
    app.add_option("--count", s.rounds, "with poll: stop after this many polls (0: never)")
        ->transform(Limited(limits::kPollRounds))
        ->type_name("N")
        ->capture_default_str()
        ->group("Poll")
        ->each(given);
}

// Returns the subcommand so that the caller can add further operands; the address is added first
// and so takes the first position.
CLI::App *AddCommand(CLI::App &app, Settings &s, const char *name, const char *about, Command command)
{
    CLI::App *sub = app.add_subcommand(name, about);
    sub->footer(HelpFooter(name));
    // The command is captured by value because the parameter is gone by the time parsing calls
    // this.
    sub->callback([&s, command] { s.command = command; });
    sub->add_option("address", s.address, "D100, M37, T5; a word address may carry a type: D100:f32")->required();
    return sub;
}

// Only the number itself is limited here. Whether the run fits the addressed area depends on the
// address, so ReadAddress checks that later.
void AddCount(CLI::App &sub, Settings &s)
{
    sub.add_option("count", s.count, "how many words, bits or typed values (str: characters)")
        ->transform(Limited(limits::kRunLength))
        ->type_name("N")
        ->capture_default_str();
}

}  // namespace

void DescribeCommandLine(CLI::App &app, Settings &s)
{
    app.require_subcommand(1);
    // Lets options of the main app be typed after the command, as in "poll D100 --interval 500ms".
    // Subcommands take this setting over when they are created, so it has to come before the
    // AddCommand calls.
    app.fallthrough();
    app.set_version_flag("--version", VersionText, "the version of cnet and where its driver is");
    app.footer(HelpFooter());
    AddLinkOptions(app, s);
    AddProtocolOptions(app, s);
    AddPollOptions(app, s);

    auto *read = AddCommand(app, s, "read", "read words, bits or typed values", ReadCommand());
    AddCount(*read, s);
    auto *write = AddCommand(app, s, "write", "write words or typed values", WriteCommand());
    // Kept as text, since how a value is read depends on the type in the address, which is not
    // parsed yet.
    write->add_option("values", s.values, "words (4660, -1, 0x1234) or values of the address's type")->required();
    auto *set = AddCommand(app, s, "set", "set or clear one bit", SetCommand());
    // The target is a vector, which would otherwise take any number of values.
    set->add_option("value", s.values, "0 or 1")->required()->expected(1);
    auto *poll = AddCommand(app, s, "poll", "read again and again until Ctrl-C or --count", PollCommand());
    AddCount(*poll, s);
}

}  // namespace cnettool
