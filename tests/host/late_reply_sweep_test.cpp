// Replies delayed across and far beyond the response time-out, against the
// simulator in the same process in virtual time (so thousands of settings
// run in moments): whatever the delay, every operation returns the values
// the PLC holds or fails with an error, and a write reported done is in the
// PLC's memory. A late reply answering the wrong frame would show as values
// shifted from their addresses, or a refused write reported as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "host/client.h"
#include "host/errors.h"
#include "host/sim_link.h"
#include "sim_client_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 200ms;
constexpr int kWords = 120;  // R0 to R119: two word-read frames of 60 words, alike but for the address

uint16_t ValueOfR(int i) { return static_cast<uint16_t>(0x1000 + i); }
uint16_t ValueOfD(int i) { return static_cast<uint16_t>(0x4000 + i); }
uint16_t Written(int i, int salt) { return static_cast<uint16_t>(0x7000 + 0x100 * salt + i); }

struct Line {
    std::shared_ptr<cnetsim::Simulator> sim = std::make_shared<cnetsim::Simulator>();
    std::unique_ptr<cnethost::Client> client;

    // `rules`: fault rules separated by ';'.
    Line(const std::string &rules, int writeRetries, bool confirmReads, bool blockCheck = true)
    {
        cnetsim::Memory &memory = sim->MemoryOf(1);
        for (int i = 0; i < kWords; ++i) {
            memory.SetWord('S', static_cast<uint32_t>(i), ValueOfR(i));
            memory.SetWord('D', static_cast<uint32_t>(i), ValueOfD(i));
        }
        for (size_t at = 0; at < rules.size();) {
            const size_t end = std::min(rules.find(';', at), rules.size());
            sim->AddFault(cnetsim::ParseFaultRule(rules.substr(at, end - at)));
            at = end + 1;
        }
        cnethost::ClientOptions options;
        options.timing.responseTimeout = kTimeout;
        options.timing.interByteTimeout = 50ms;
        options.readRetries = 2;
        options.writeRetries = writeRetries;
        options.confirmReads = confirmReads;
        options.blockCheck = blockCheck;
        client = std::make_unique<cnethost::Client>(hosttest::LoadedDriver(),
                                                    cnethost::OpenSimLink(sim, cnethost::SimClock::Virtual), options);
    }
    cnetsim::Memory &Memory() { return sim->MemoryOf(1); }
};

enum class Outcome { Right, Error, Wrong };

// One operation on a fresh line; Wrong names what was wrong in `why`.
using Scenario = std::function<Outcome(Line &, std::string &why)>;

Outcome ReadR(Line &line, std::string &why)
{
    const std::vector<uint16_t> words = line.client->ReadWords('R', 0, kWords).words;
    for (int i = 0; i < kWords; ++i) {
        if (words[static_cast<size_t>(i)] != ValueOfR(i)) {
            why = "R" + std::to_string(i) + " read as " + std::to_string(words[static_cast<size_t>(i)]);
            return Outcome::Wrong;
        }
    }
    return Outcome::Right;
}

Outcome ReadD(Line &line, std::string &why)
{
    const std::vector<uint16_t> words = line.client->ReadWords('D', 0, 40).words;  // block frames of 16 words
    for (int i = 0; i < 40; ++i) {
        if (words[static_cast<size_t>(i)] != ValueOfD(i)) {
            why = "D" + std::to_string(i) + " read as " + std::to_string(words[static_cast<size_t>(i)]);
            return Outcome::Wrong;
        }
    }
    return Outcome::Right;
}

// A write reported done must be in memory, every word of it.
Outcome WriteThenCheck(Line &line, char letter, char area, int first, int count, std::string &why)
{
    std::vector<uint16_t> words;
    for (int i = 0; i < count; ++i) words.push_back(Written(i, 1));
    line.client->WriteWords(letter, first, words);
    for (int i = 0; i < count; ++i) {
        if (line.Memory().Word(area, static_cast<uint32_t>(first + i)) != words[static_cast<size_t>(i)]) {
            why = std::string(1, letter) + std::to_string(first + i) + " reported written but not in memory";
            return Outcome::Wrong;
        }
    }
    return Outcome::Right;
}

// R20 to R79 into an R area of 60 words: the second frame (R52 on) is
// refused with NAK 7132. The write must never be reported done.
Outcome RefusedWrite(Line &line, std::string &why)
{
    line.Memory().Resize('S', 60);
    const std::vector<uint16_t> words(60, 0x5555);
    try {
        line.client->WriteWords('R', 20, words);
    } catch (const cnethost::Error &) {
        return Outcome::Error;
    }
    why = "a write the PLC refused was reported done";
    return Outcome::Wrong;
}

Outcome RefusedRead(Line &line, std::string &why)
{
    line.Memory().Resize('S', 60);
    try {
        line.client->ReadWords('R', 0, kWords);  // R60 on is beyond the area
    } catch (const cnethost::Error &) {
        return Outcome::Error;
    }
    why = "a read the PLC refused returned values";
    return Outcome::Wrong;
}

struct OperationCounts {
    int right = 0, errors = 0;
};

// Several operations on one line, each starting with replies to the one
// before still on their way.
Outcome CountedSession(Line &line, std::string &why, OperationCounts &counts)
{
    Outcome worst = Outcome::Right;
    const auto step = [&](Outcome (*op)(Line &, std::string &)) {
        try {
            const Outcome o = op(line, why);
            if (o == Outcome::Wrong) worst = o;
            ++counts.right;
        } catch (const cnethost::Error &) {
            if (worst == Outcome::Right) worst = Outcome::Error;
            ++counts.errors;
        }
    };
    for (int round = 0; round < 3 && worst != Outcome::Wrong; ++round) {
        step(ReadR);
        step(ReadD);
        step([](Line &l, std::string &w) { return WriteThenCheck(l, 'D', 'D', 0, 40, w); });
        for (int i = 0; i < 40; ++i) line.Memory().SetWord('D', static_cast<uint32_t>(i), ValueOfD(i));
    }
    return worst;
}

Outcome Session(Line &line, std::string &why)
{
    OperationCounts counts;
    return CountedSession(line, why, counts);
}

struct Case {
    const char *name;
    Scenario scenario;
    int writeRetries = 0;
    bool confirmReads = false;
};

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases{
        {"read R0 120", ReadR},
        {"read D0 40", ReadD},
        {"read R0 120 confirmed", ReadR, 0, true},
        {"write R0 60", [](Line &l, std::string &w) { return WriteThenCheck(l, 'R', 'S', 0, 60, w); }},
        {"write R0 60, write retries", [](Line &l, std::string &w) { return WriteThenCheck(l, 'R', 'S', 0, 60, w); },
         2},
        {"write D0 40, write retries", [](Line &l, std::string &w) { return WriteThenCheck(l, 'D', 'D', 0, 40, w); },
         2},
        {"refused write", RefusedWrite},
        {"refused write, write retries", RefusedWrite, 2},
        {"refused read", RefusedRead},
    };
    return cases;
}

std::vector<std::string> Rules()
{
    std::vector<int> delays;
    for (int ms = 0; ms <= 1500; ms += 10) delays.push_back(ms);
    for (int ms : {1750, 2000, 2500, 3000, 5000}) delays.push_back(ms);
    std::vector<std::string> rules;
    for (int ms : delays) {
        const std::string delay = "delay:" + std::to_string(ms) + "ms";
        for (const char *how : {"", ",limit=1", ",every=2", ",p=0.5,seed=3"}) rules.push_back(delay + how);
    }
    return rules;
}

Outcome RunCase(const Case &c, const std::string &rule, std::string &why)
{
    Line line(rule, c.writeRetries, c.confirmReads);
    try {
        return c.scenario(line, why);
    } catch (const cnethost::Error &) {
        return Outcome::Error;
    }
}

TEST(LateReplySweepTest, EveryOperationIsRightOrAnErrorWhateverTheDelay)
{
    const std::vector<std::string> rules = Rules();
    for (const Case &c : Cases()) {
        int right = 0;
        int errors = 0;
        int rightBeyondTimeout = 0;
        for (const std::string &rule : rules) {
            std::string why;
            const Outcome outcome = RunCase(c, rule, why);
            ASSERT_TRUE(outcome != Outcome::Wrong) << c.name << " with " << rule << ": " << why;
            if (outcome == Outcome::Right) {
                ++right;
                if (std::stoi(rule.substr(6)) > kTimeout.count() && rule.find(',') == std::string::npos) {
                    ++rightBeyondTimeout;
                }
            } else {
                ++errors;
            }
        }
        std::cout << c.name << ": " << rules.size() << " settings, " << right << " right, " << errors << " errors\n";
        if (std::string(c.name).find("refused") == std::string::npos && (c.writeRetries > 0 || c.name[0] == 'r')) {
            // Replies later than the time-out but within the tries are still used.
            EXPECT_GT(rightBeyondTimeout, 0) << c.name;
        }
    }
}

TEST(LateReplySweepTest, OperationsInARowStayRightHoweverLateTheRepliesCome)
{
    // Far past the late limit (600 ms), every reply late or one in three late,
    // or late by chance in two amounts: the owed sends are given up, their
    // replies come while the next frames, alike in shape, are on the line,
    // and the resynchronising frame keeps every one of them from passing for
    // another's.
    std::vector<std::string> rules;
    for (int ms = 0; ms <= 3000; ms += 20) {
        const std::string delay = "delay:" + std::to_string(ms) + "ms";
        for (const char *how : {"", ",every=3", ",limit=4", ",p=0.3,seed=5"}) rules.push_back(delay + how);
    }
    for (int seed = 1; seed <= 100; ++seed) {
        const std::string s = std::to_string(seed);
        rules.push_back("delay:1000ms,p=0.3,seed=" + s);
        rules.push_back("delay:250ms,p=0.4,seed=" + s + ";delay:900ms,p=0.2,seed=" + std::to_string(seed + 500));
        rules.push_back("delay:700ms,p=0.3,seed=" + s + ";noreply,p=0.1,seed=" + std::to_string(seed + 900));
    }
    for (const bool blockCheck : {true, false}) {
        OperationCounts counts;
        uint64_t resyncs = 0;
        for (const std::string &rule : rules) {
            Line line(rule, 0, false, blockCheck);
            std::string why;
            const Outcome outcome = CountedSession(line, why, counts);
            ASSERT_TRUE(outcome != Outcome::Wrong) << rule << (blockCheck ? "" : ", no block check") << ": " << why;
            resyncs += line.client->Stats().resyncs;
            // Once the replies come on time again the line gets back in step,
            // when the PLC has worked off the requests it was behind with.
            line.sim->ClearFaults();
            bool recovered = false;
            for (int attempt = 0; attempt < 50 && !recovered; ++attempt) {
                try {
                    ASSERT_TRUE(ReadR(line, why) == Outcome::Right) << rule << ": " << why;
                    recovered = true;
                } catch (const cnethost::Error &) {
                }
            }
            EXPECT_TRUE(recovered) << rule << (blockCheck ? "" : ", no block check");
        }
        std::cout << (blockCheck ? "block checks" : "no block checks") << ": " << rules.size() << " sessions, "
                  << counts.right + counts.errors << " operations: " << counts.right << " right, " << counts.errors
                  << " failed, 0 wrong; " << resyncs << " resynchronising frames\n";
        EXPECT_GT(resyncs, 0u);
        EXPECT_GT(counts.right, 0);
    }
}

TEST(LateReplySweepTest, OperationsInARowStayRightWhileRepliesComeWithinTheLateLimit)
{
    // The default late limit is three response time-outs: delays up to it
    // leave every later operation right, whatever came before.
    int right = 0;
    int errors = 0;
    for (int ms = 0; ms < 3 * kTimeout.count(); ms += 10) {
        for (const char *how : {"", ",limit=2", ",every=3", ",p=0.3,seed=5"}) {
            const std::string rule = "delay:" + std::to_string(ms) + "ms" + how;
            std::string why;
            const Outcome outcome = RunCase({"session", Session}, rule, why);
            ASSERT_TRUE(outcome != Outcome::Wrong) << rule << ": " << why;
            (outcome == Outcome::Right ? right : errors)++;
        }
    }
    std::cout << "sessions: " << right << " right, " << errors << " with an error\n";
    EXPECT_GT(right, 0);
}

}  // namespace
