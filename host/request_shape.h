// What the host reads from a request frame without the driver: the echo its
// reply opens with, the shape of a positive reply to it (every field but
// the data), and the variables it names. The resynchronisation uses this to
// choose a frame whose reply no earlier request could have produced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cnethost {

struct RequestShape {
    std::array<uint8_t, 5> echo{};  // station(2), command letter, command type(2), as sent
    bool write = false;
    bool run = false;                // SB: one name and an element count; SS: one name a block
    std::vector<std::string> names;  // as sent
    unsigned count = 0;              // SB: elements of the name's type
    // A read's positive reply: the data bytes of each block (SB: one block).
    std::vector<size_t> blockBytes;
    bool blockCheck = false;

    // Of a positive reply, its block check included.
    size_t PositiveReplyLength() const;
};

// The shape of `frame` (ENQ ... EOT, plain or checked form); nothing when it
// is not a frame of the grammar the host knows.
std::optional<RequestShape> ShapeOf(std::span<const uint8_t> frame);

// Whether `reply` (whole, as it came) could be the PLC's answer to a
// request of `shape`, damaged or not: a negative reply with its echo, or a
// positive one of its length.
bool CouldAnswer(const RequestShape &shape, std::span<const uint8_t> reply);

// Whether `reply` is, in every field but the data, the positive answer to
// a request of `shape` (its block check, when it has one, is checked apart).
bool IsPositiveAnswer(const RequestShape &shape, std::span<const uint8_t> reply);

}  // namespace cnethost
