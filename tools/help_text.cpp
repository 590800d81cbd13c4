/*
 * Builds the reference text for help and version output as strings and prints nothing itself.
 * Address limits, area letters, type names and the shortest poll interval come from the constants
 * and tables of the host, protocol and poll code, so those parts of the help follow a change
 * there; the rest is fixed text. HelpFooter picks examples by command name and joins the sections
 * in a set order, while VersionText checks the disk for the driver each time it is called.
 */
#include "tools/help_text.h"

#include <fmt/format.h>

#include <filesystem>

#include "host/address.h"
#include "host/typed_value.h"
#include "protocol/devices.h"
#include "tools/driver_lookup.h"
#include "tools/poll.h"

#ifndef CNET_VERSION
// Used only if the build has not defined the macro already.
#define CNET_VERSION "unknown"
#endif

namespace cnettool {
namespace {

// `command` is the key Examples compares with its argument; `line` is shown as it stands.
struct Example {
    const char *command;
    const char *line;
};

// The command is kept beside each line because it cannot be read off a fixed position: options may
// come before it, as in "cnet --format csv read". Help shows the lines in this order.
constexpr Example kExamples[] = {
    {"read", "cnet read D100 10"},
    {"read", "cnet read M37 3"},
    {"read", "cnet read T5 16"},
    {"read", "cnet read D100:f32 4"},
    {"read", "cnet --word-order high-first read D100:u32 2"},
    {"read", "cnet --format csv read R0:i16 8"},
    {"write", "cnet write D10 0x1234 4660"},
    {"write", "cnet write D100:f32 3.5 -1.25"},
    {"write", "cnet write D200:str \"PUMP-1\""},
    {"write", "cnet write D300:bcd16 1234"},
    {"set", "cnet set M37 1"},
    {"set", "cnet set T12 0"},
    {"poll", "cnet poll D100 10 --interval 500ms --count 3"},
    {"poll", "cnet --format json poll D100:i32 2 --interval 100ms --count 2"},
};

// "D=D R=S c=C ...": the memory area that frames, traces and memory files
// name for each letter, from the protocol's own table.
std::string AreaNames()
{
    std::string names;
    for (const cnetprotocol::Device &device : cnetprotocol::kDevices) {
        names += fmt::format("{}{}={}", names.empty() ? "" : " ", device.letter, device.area);
    }
    return names;
}

std::string Addresses()
{
    // The limits and area names fill the placeholders in order, so a new placeholder needs its
    // argument at the same position.
    return fmt::format(
        "Addresses: a letter and a decimal number; letters are case-sensitive.\n"
        "  D R c t     words: data, file register, counter and timer current values   D0 to D{}\n"
        "  H K L M Y   bits held in words: M37 is bit 5 of word 2                      M0 to M{}\n"
        "  C T         counter and timer contacts                                    T0 to T{}\n"
        "  Counts are words for word areas, bits for bit areas. Frames, --trace and memory\n"
        "  files name the memory areas: {}.\n",
        cnethost::kMaxWordNumber, cnethost::kMaxBitNumber, cnethost::kMaxContactNumber, AreaNames());
}

// "i32 u32 f32 bcd32": the numbers of this many words each.
std::string NumbersOfWords(int words)
{
    std::string names;
    for (const cnethost::TypeTraits &type : cnethost::AllTypes()) {
        // Str is left out whatever its table entry says, because its count is of characters and it
        // has no place among the numbers.
        if (type.words != words || type.type == cnethost::ValueType::Str) continue;
        names += (names.empty() ? "" : " ") + std::string(type.name);
    }
    return names;
}

std::string Types()
{
    // Only widths of two and four words are asked for; a number type of another width would need
    // its own phrase here.
    return fmt::format(
        "Types, after a word address (D100:f32); a count is of values (str: characters):\n"
        "  {}\n"
        "  u16 is the default; hex shows a word as 0x1234; {} take two words,\n"
        "  {} four; str is ASCII, two characters a word, the first in the low byte.\n"
        "  --word-order low-first (default: the low word at the lower address) or high-first;\n"
        "  --byte-swap exchanges the two bytes of every word.\n",
        cnethost::ValueTypeNames(), NumbersOfWords(2), NumbersOfWords(4));
}

std::string ExitStatuses()
{
    // These numbers are typed by hand: 1 and 2 must agree with kExitFailed and kExitBadInput in
    // tools/commands.h. 130 and 143 follow the shell custom of 128 plus the signal number (SIGINT
    // 2, SIGTERM 15).
    return "Exit status:\n"
           "  0    done (poll: every poll succeeded)\n"
           "  1    the PLC or the link failed (poll: at least one poll failed)\n"
           "  2    bad input: nothing was sent\n"
           "  130  stopped by Ctrl-C (143: by SIGTERM), after the poll's summary\n";
}

std::string FaultRules()
{
    return "Fault rules of the embedded simulator (--sim-fault RULE, repeatable):\n"
           "  nak[:CODE]  noreply  delay[:T]  corrupt  truncate  station:N  split[:T]\n"
           "  each with ,every=N ,p=P ,seed=S ,limit=K ,for=STATION ,cmd=RSS|RSB|WSS|WSB\n"
           "  e.g. nak:7132,every=3   noreply,limit=1   delay:250ms,p=0.1,seed=7\n";
}

std::string PollNotes()
{
    return fmt::format(
        "Poll: intervals below {} ms are polled every {} ms. A failed poll is a record with\n"
        "  its error (table, CSV, JSON); the summary gives polls, failures, loss, reconnects,\n"
        "  resyncs and response times. Times carry the local time-zone offset.\n",
        kShortestInterval.count(), kShortestInterval.count());
}

}  // namespace

// An empty command matches every entry; a name that matches none gives an empty list, not an
// error.
std::vector<std::string> Examples(const std::string &command)
{
    std::vector<std::string> lines;
    for (const Example &e : kExamples) {
        if (command.empty() || command == e.command) lines.emplace_back(e.line);
    }
    return lines;
}

std::string HelpFooter(const std::string &command)
{
    // Only a single command's help points to the general help for the shared options.
    std::string text = command.empty() ? "" : "\nThe options of the link, time-outs, --format and --word-order: cnet --help.\n";
    text += "\nExamples:\n";
    for (const std::string &line : Examples(command)) text += "  " + line + "\n";
    text += "\n" + Addresses() + "\n" + Types() + "\n";
    if (command.empty() || command == "poll") text += PollNotes() + "\n";
    return text + ExitStatuses() + "\n" + FaultRules();
}

std::string VersionText()
{
    std::string text = fmt::format("cnet {}\n", CNET_VERSION);
    // These are the places LoadDriver tries when no driver is named, in the same order. The file
    // is only looked for, not loaded, so a driver reported here may still fail to load.
    for (const std::string &place : DefaultDriverPlaces()) {
        if (std::filesystem::exists(place)) return text + "driver: " + place;
    }
    // front() needs no check: DefaultDriverPlaces returns at least the bare file name.
    return text + "driver: not found (looked for " + DefaultDriverPlaces().front() + ")";
}

}  // namespace cnettool
