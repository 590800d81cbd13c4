// Host buffers whose last byte sits right before inaccessible pages, so
// that a driver reading or writing even one byte past what it may touch
// faults on the spot instead of scribbling on a neighbour.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace guarded {

class Region {
public:
    // Room for up to `capacity` bytes, followed by inaccessible pages: 256
    // KiB of them, further than any 16-bit table offset can reach, so that
    // a wild offset faults too rather than landing in a neighbour.
    explicit Region(size_t capacity, size_t guardBytes = 256 * 1024)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page - 1) / page * page;
        if (usable_ == 0) usable_ = page;
        guard_ = (guardBytes + page - 1) / page * page;
        void *base = mmap(nullptr, usable_ + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || mprotect(static_cast<uint8_t *>(base) + usable_, guard_, PROT_NONE) != 0) {
            std::perror("guarded::Region");
            std::abort();
        }
        base_ = static_cast<uint8_t *>(base);
    }
    ~Region() { munmap(base_, usable_ + guard_); }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;

    // The start of `size` bytes that end where the guard page begins; with
    // size 0, the guard page itself: any access faults.
    uint8_t *Last(size_t size) const
    {
        if (size > usable_) std::abort();
        return base_ + usable_ - size;
    }

    // Makes the usable pages read-only (true) or writable again (false).
    void ReadOnly(bool readOnly) const
    {
        if (mprotect(base_, usable_, readOnly ? PROT_READ : PROT_READ | PROT_WRITE) != 0) std::abort();
    }

    size_t Capacity() const { return usable_; }

private:
    uint8_t *base_ = nullptr;
    size_t usable_ = 0;
    size_t guard_ = 0;
};

}  // namespace guarded
