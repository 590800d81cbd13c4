// A Sparkplug primary host's STATE messages (one per line of the input) as
// the gateway takes them off the broker: nothing that arrives ends the
// process, a message is a state only when it is the host's JSON object, and
// the verdicts follow the timestamps: an online state older than the last
// state seen, or an offline one older than the last online, changes nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gateway/sparkplug_host_state.h"

namespace {

[[noreturn]] void Fail(const char *what, std::string_view line)
{
    std::fprintf(stderr, "host state: %s: '%.*s'\n", what, static_cast<int>(std::min<size_t>(line.size(), 200)),
                 line.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using cnetgw::PrimaryHostWatch;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    PrimaryHostWatch watch;
    std::optional<uint64_t> lastSeen, lastOnline;
    while (!input.empty()) {
        const size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const auto state = cnetgw::ParseHostState(line);
        if (!state) continue;
        const auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (!json.is_object() || json.value("online", !state->online) != state->online) Fail("not what it says", line);
        const bool wasOnline = watch.Online();
        const auto verdict = watch.Take(*state);
        const bool older = state->online ? lastSeen && state->timestamp < *lastSeen
                                         : lastOnline && state->timestamp < *lastOnline;
        if (older != (verdict == PrimaryHostWatch::Verdict::Ignored)) Fail("verdict against the timestamps", line);
        if (verdict == PrimaryHostWatch::Verdict::Ignored) {
            if (watch.Online() != wasOnline) Fail("an ignored state changed the host", line);
            continue;
        }
        if (watch.Online() != state->online) Fail("the host is not what its state said", line);
        lastSeen = std::max(lastSeen.value_or(0), state->timestamp);
        if (state->online) lastOnline = state->timestamp;
    }
    return 0;
}
