// Applies the fault rules to each answer: decides which rules fire for a
// request, then changes the reply, its bytes and its timing accordingly.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/basic_types.h"
#include "sim/faults.h"
#include "sim/reply_writer.h"

namespace cnetsim {

// An answer as it goes on the line: parts with the gap before each (before
// the line's own pacing), and the rules that shaped it.
struct ShapedAnswer {
    struct Part {
        std::chrono::microseconds gap{0};
        Bytes bytes;
    };
    std::vector<Part> parts;  // empty: no reply
    std::vector<std::string> applied;
};

class FaultInjector {
public:
    void Add(const FaultRule &rule);
    void Clear();

    // `command` is the request's command in upper case, e.g. "RSB".
    ShapedAnswer Shape(Reply reply, std::string_view command);

private:
    struct Armed {
        FaultRule rule;
        std::mt19937_64 random;
        std::uint64_t seen = 0;
        std::uint32_t fired = 0;
    };

    bool Matches(const Armed &armed, std::uint8_t station, std::string_view command) const;
    static bool Fires(Armed &armed);

    std::vector<Armed> rules_;
};

}  // namespace cnetsim
