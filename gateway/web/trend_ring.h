// The recent history of one tag for the page's chart: a fixed number of
// (time, value) points, the oldest overwritten first, so a gateway that
// runs for months holds the same memory per tag as one that just started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cnetweb {

struct TrendPoint {
    int64_t unixMs = 0;
    double value = 0;
};

class TrendRing {
public:
    explicit TrendRing(std::size_t capacity);

    void Add(TrendPoint point);
    // The points not older than `sinceUnixMs`, oldest first.
    std::vector<TrendPoint> Since(int64_t sinceUnixMs) const;
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::vector<TrendPoint> points_;  // grows to capacity_, then wraps
    std::size_t next_ = 0;            // where the next point goes once full
    std::size_t size_ = 0;
};

}  // namespace cnetweb
