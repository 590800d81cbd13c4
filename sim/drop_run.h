// Keeps the frame log readable and cheap under a flood of garbage: of a run
// of dropped frames and noise (no request answered in between), the first
// few are logged as they come and the rest are counted, then summarised in
// one line. A million ENQ bytes cost a handful of log lines, not a million.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cnetsim {

class DropRun {
public:
    static constexpr std::size_t kShownPerRun = 3;

    // Whether a drop of `bytes` is logged in full; if not, it is counted.
    bool Show(std::size_t bytes)
    {
        if (shown_ < kShownPerRun) {
            ++shown_;
            return true;
        }
        ++hiddenDrops_;
        hiddenBytes_ += bytes;
        return false;
    }

    // The note for the drops counted since the last summary, if any.
    std::optional<std::string> Summary()
    {
        if (hiddenDrops_ == 0) return std::nullopt;
        std::string note = "dropped: " + std::to_string(hiddenDrops_) + " more frames and runs of noise, " +
                           std::to_string(hiddenBytes_) + " bytes, not shown one by one";
        hiddenDrops_ = hiddenBytes_ = 0;
        return note;
    }

    // A request was answered: the next drop starts a new run.
    void End() { shown_ = 0; }

private:
    std::size_t shown_ = 0;
    std::uint64_t hiddenDrops_ = 0;
    std::uint64_t hiddenBytes_ = 0;
};

}  // namespace cnetsim
