/*
 * Carries out the commands, each a check that needs no link and a run that uses one. RunCommand
 * refuses bad settings, calls the check, then loads the driver, opens the link and passes the
 * client and the output to the run. The two halves share nothing but the constant settings, so
 * operands are parsed again in the run. Read and poll go through the same station loop, and a stop
 * by signal is turned into an exit status here, while other errors travel on to the caller.
 */
#include "tools/commands.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <optional>

#include "host/address.h"
#include "host/errors.h"
#include "host/typed_operations.h"
#include "numbers/number_text.h"
#include "protocol/devices.h"
#include "tools/driver_lookup.h"
#include "tools/link_setup.h"
#include "tools/option_values.h"
#include "tools/poll.h"
#include "tools/stop_signals.h"
#include "tools/trace_printer.h"

namespace cnettool {
namespace {

using cnethost::AreaKind;
using cnethost::InvalidRequestError;
using cnethost::KindOf;
using cnethost::TypedAddress;

cnethost::WordLayout LayoutOf(const Settings &s) { return {s.wordOrder, s.byteSwap}; }

// Serves the checks, which drop the result, as well as the runs. A typed count is in values, which
// can span several words, so it has its own range check.
TypedAddress ReadAddress(const Settings &s)
{
    const TypedAddress at = cnethost::ParseTypedAddress(s.address);
    if (at.typed) {
        cnethost::CheckValueRun(at, s.count);
    } else {
        cnethost::CheckRun(at.address.letter, at.address.number, s.count);
    }
    return at;
}

// The bits asked for, of a run that holds them: the PLC is read a word (or
// eight contacts) at a time, and the rest is not what the user asked about.
cnethost::BitRun OnlyAsked(cnethost::BitRun run, int32_t first, int32_t count)
{
    // If bits from 37 on are asked for and the run starts at 32, the copy begins at index 5. The
    // run must cover the whole range asked for, or the iterators leave the vector.
    const auto from = run.bits.begin() + (first - run.first);
    return {run.letter, first, std::vector<uint8_t>(from, from + count)};
}

// The stamp is null outside a poll. The station read is the one currently set in the client's
// options.
void ReadFromStation(const Settings &s, Session &session, const TypedAddress &at, const PollStamp *stamp)
{
    const cnethost::Address &a = at.address;
    if (at.typed) {
        session.out.Values(cnethost::ReadValues(session.client, at, s.count, LayoutOf(s)), stamp);
    } else if (KindOf(a.letter) == AreaKind::Words) {
        session.out.Words(session.client.ReadWords(a.letter, a.number, s.count), stamp);
    } else {
        cnethost::BitRun run = session.client.ReadBits(a.letter, a.number, s.count);
        session.out.Bits(s.wholeWords ? run : OnlyAsked(std::move(run), a.number, s.count), stamp);
    }
}

// The read from every station asked for, in turn: one that fails is said
// (a failed poll's record in a poll) and the others are still read. False
// when one failed; in a poll the first failure is thrown again once all
// had their turn, so that the round counts as failed.
bool ReadOnce(const Settings &s, Session &session, const TypedAddress &at, const PollStamp *stamp)
{
    // With one station an error simply passes to the caller, and the output gets no station label.
    if (s.stations.size() <= 1) {
        ReadFromStation(s, session, at, stamp);
        return true;
    }
    std::exception_ptr first;
    for (const int station : s.stations) {
        // One client serves all the stations over the same link. The last station stays set
        // afterwards, which does no harm because each round sets them again.
        session.client.Options().station = static_cast<uint8_t>(station);
        session.out.SetStation(station);
        try {
            ReadFromStation(s, session, at, stamp);
        } catch (const cnethost::CancelledError &) {
            // A cancellation ends the whole round instead of counting as this station's failure
            // and moving on to the next one.
            throw;
        } catch (const cnethost::Error &e) {
            if (stamp) session.out.FailedPoll(*stamp, at, e.what());
            else std::cerr << "cnet: " << e.what() << "\n";
            // The exception pointer keeps the error alive after the handler ends; later failures
            // are reported but not kept.
            if (!first) first = std::current_exception();
        }
    }
    // Removes the label so that it doesn't stick to output written after the loop.
    session.out.SetStation(std::nullopt);
    if (first && stamp) std::rethrow_exception(first);  // the poll counts the round as failed
    return !first;
}

// The words a write puts into the PLC, every value checked.
std::vector<uint16_t> WordsToWrite(const Settings &s)
{
    const TypedAddress at = cnethost::ParseTypedAddress(s.address);
    if (KindOf(at.address.letter) != AreaKind::Words) {
        throw InvalidRequestError(s.address + " is a bit: use 'cnet set " + s.address + " 0|1'");
    }
    std::vector<uint16_t> words;
    if (at.typed) {
        words = cnethost::EncodeValues({at.type, s.wordOrder, s.byteSwap}, cnethost::ParseValues(at.type, s.values));
    } else {
        for (const std::string &value : s.values) words.push_back(ParseWordValue(value));
    }
    // Counts words, not values: three f32 values occupy six words, and all six have to fit.
    cnethost::CheckRun(at.address.letter, at.address.number, static_cast<int64_t>(words.size()));
    return words;
}

void CheckSet(const Settings &s)
{
    const cnethost::Address a = cnethost::ParseAddress(s.address);
    if (s.values.size() != 1) throw InvalidRequestError("set takes one address and one value, 0 or 1");
    ParseBitValue(s.values.front());
    if (KindOf(a.letter) == AreaKind::Words) {
        throw InvalidRequestError(s.address + " is a word: use 'cnet write " + s.address + " VALUE'");
    }
    // Relies on the device table having an entry for every letter that ParseAddress accepts.
    if (!cnetprotocol::FindDevice(static_cast<uint8_t>(a.letter))->bitWritable) {
        throw InvalidRequestError(std::string(1, a.letter) + " bits cannot be set one by one");
    }
}

void CheckRead(const Settings &s) { ReadAddress(s); }

void CheckPoll(const Settings &s)
{
    ReadAddress(s);
    // Only a note: the settings are constant here, so the interval goes on unchanged. It is
    // written to standard error to keep it out of csv or json output.
    if (s.interval < kShortestInterval) {
        std::cerr << fmt::format("cnet: note: --interval {} is below {} ms: polling every {} ms\n",
                                 cnetnum::FormatDuration(s.interval), kShortestInterval.count(),
                                 kShortestInterval.count());
    }
}

int Poll(const Settings &s, Session &session)
{
    const TypedAddress at = ReadAddress(s);
    PollRound round;
    // The result can be ignored because, with a stamp, ReadOnce reports failure by throwing.
    round.read = [&](const PollStamp &stamp) { ReadOnce(s, session, at, &stamp); };
    round.failed = [&](const PollStamp &stamp, const cnethost::Error &e) {
        // With several stations ReadOnce has already written a record for each one that failed, so
        // another here would be a duplicate.
        if (s.stations.size() <= 1) session.out.FailedPoll(stamp, at, e.what());
        std::cerr << "cnet: poll " << stamp.round << ": " << e.what() << "\n";
    };
    round.stopped = [] { return StopSignals::Stopped(); };
    // Calls the overload that takes poll options and a round, not this function; it blocks until
    // the polling ends.
    PollSummary summary = cnettool::Poll({s.interval, s.rounds}, round);
    // Taken after the last poll, so the counters cover the whole session.
    const cnethost::ClientStats stats = session.client.Stats();
    summary.frameTimeouts = stats.timeouts;
    summary.retries = stats.retries;
    summary.reconnects = stats.reconnects;
    summary.resyncs = stats.resyncs;
    session.out.Summary(summary, std::cerr);
    // A stop takes precedence over failed polls: Ctrl-C (signal 2) gives 130 even if some rounds
    // failed.
    if (StopSignals::Stopped()) return StopSignals::ExitStatus();
    return summary.Failures() == 0 ? 0 : kExitFailed;
}

cnethost::ClientOptions ClientOptionsFrom(const Settings &s)
{
    cnethost::ClientOptions options;
    options.station = static_cast<uint8_t>(s.station);
    options.timing.responseTimeout = s.timeout;
    options.timing.interByteTimeout = s.interByteTimeout;
    options.readRetries = s.retries;
    options.writeRetries = s.retryWrites ? s.retries : 0;
    options.lateLimit = s.lateLimit;
    options.confirmReads = s.confirmReads;
    options.blockCheck = !s.noBlockCheck;
    // One object shared by the client, the link set-up and the signal handling, so a single cancel
    // reaches them all.
    options.cancellation = std::make_shared<cnethost::Cancellation>();
    if (s.trace) options.trace = TracePrinter(std::cerr);
    return options;
}

}  // namespace

// Without a stamp a failed station in a list comes back as false, which becomes the failure status
// once all stations were tried.
Command ReadCommand()
{
    return {CheckRead,
            [](const Settings &s, Session &session) {
                return ReadOnce(s, session, ReadAddress(s), nullptr) ? 0 : kExitFailed;
            }};
}

// Check and run are plain function pointers, so these lambdas can't capture anything; the words
// are built twice for that reason.
Command WriteCommand()
{
    return {[](const Settings &s) { WordsToWrite(s); },
            [](const Settings &s, Session &session) {
                const std::vector<uint16_t> words = WordsToWrite(s);
                const cnethost::Address a = cnethost::ParseTypedAddress(s.address).address;
                session.client.WriteWords(a.letter, a.number, words);
                session.out.Written(a.letter, a.number, words.size(), "word");
                return 0;
            }};
}

Command SetCommand()
{
    return {CheckSet, [](const Settings &s, Session &session) {
                const cnethost::Address a = cnethost::ParseAddress(s.address);
                // Using front() relies on CheckSet having confirmed that there is exactly one
                // value.
                session.client.WriteBit(a.letter, a.number, ParseBitValue(s.values.front()));
                session.out.Written(a.letter, a.number, 1, "bit");
                return 0;
            }};
}

Command PollCommand()
{
    // Poll is overloaded; the type of the run field selects the one taking settings and a session.
    return {CheckPoll, Poll};
}

int RunCommand(const Settings &settings)
{
    // Commands are told apart by their check function, so read and poll need separate ones even
    // though both call ReadAddress.
    if (settings.pollOptionsGiven && settings.command.check != &CheckPoll) {
        throw InvalidRequestError("--interval and --count are options of poll, not of this command");
    }
    const bool reads = settings.command.check == &CheckPoll || settings.command.check == &CheckRead;
    if (settings.stations.size() > 1 && !reads) {
        throw InvalidRequestError("a write goes to one station: give --station one number");
    }
    // Compares each station with those before it: for 1,2,1 the third entry matches the first.
    for (size_t i = 0; i < settings.stations.size(); ++i) {
        for (size_t k = 0; k < i; ++k) {
            if (settings.stations[k] == settings.stations[i]) {
                throw InvalidRequestError("--station names station " + std::to_string(settings.stations[i]) + " twice");
            }
        }
    }
    // Comes before the driver is loaded and the link opened, so a bad operand fails without any
    // contact with the PLC.
    settings.command.check(settings);
    const cnethost::ClientOptions options = ClientOptionsFrom(settings);
    const auto driver = LoadDriver(settings.driver);
    // Signals are caught from here on, so Ctrl-C also ends a connect still under way.
    const StopSignals signals(options.cancellation);
    // Optional so that it can be built inside the try block and still be used after it. Being
    // declared after the signal object, it is destroyed first, while signals are still caught.
    std::optional<LinkSetup> connecting;
    try {
        connecting.emplace(settings.link, settings.stations, options.timing.responseTimeout, options.cancellation.get());
    } catch (const cnethost::CancelledError &e) {
        std::cerr << "cnet: " << e.what() << "\n";
        return StopSignals::Stopped() ? StopSignals::ExitStatus() : kExitFailed;
    }
    LinkSetup &setup = *connecting;
    Output out(std::cout, settings.format);
    int status = kExitFailed;
    try {
        // The client exists only inside this block, so on every path out it is destroyed before
        // the simulator memory is saved.
        cnethost::Client client(driver, setup.TakeLink(), options);
        Session session{client, out};
        status = settings.command.run(settings, session);
    } catch (const cnethost::CancelledError &e) {
        // Saved on a stop too, so that writes already made are kept.
        setup.SaveSimMemory();
        std::cerr << "cnet: " << e.what() << "\n";
        return StopSignals::Stopped() ? StopSignals::ExitStatus() : kExitFailed;
    } catch (...) {
        // Saves first, then passes the error on unchanged; the caller prints it and picks the exit
        // status.
        setup.SaveSimMemory();
        throw;
    }
    setup.SaveSimMemory();
    return status;
}

}  // namespace cnettool
