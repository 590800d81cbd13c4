/*
 * Holds a tag's latest points in a vector that fills up and then overwrites in a circle.
 */
#include "gateway/web/trend_ring.h"

#include <algorithm>

namespace cnetweb {

TrendRing::TrendRing(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void TrendRing::Add(TrendPoint point)
{
    if (points_.size() < capacity_) {
        points_.push_back(point);
        size_ = points_.size();
        return;
    }
    points_[next_] = point;
    next_ = (next_ + 1) % capacity_;
}

std::vector<TrendPoint> TrendRing::Since(int64_t sinceUnixMs) const
{
    std::vector<TrendPoint> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        // next_ stays 0 until the ring is full, then marks the oldest point: capacity 3 after four
        // points reads slots 1, 2, 0.
        const TrendPoint &p = points_[(next_ + i) % size_];
        if (p.unixMs >= sinceUnixMs) out.push_back(p);
    }
    return out;
}

}  // namespace cnetweb
