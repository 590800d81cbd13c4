// Modbus TCP framing: requests are cut from the byte stream by the MBAP
// header (transaction id, protocol id 0, length of what follows, unit id).
// A stream whose header is not Modbus TCP's (another protocol id, a length
// outside 2..254) cannot be resynchronised: the connection is closed.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace cnetgw {

class ModbusFramer {
public:
    // Takes the bytes received; every complete request goes to `requests`.
    // False when the stream is not Modbus TCP.
    bool Feed(std::span<const uint8_t> bytes, std::deque<std::vector<uint8_t>> &requests);
    // Part of a request has come and the rest has not.
    bool Partial() const { return !pending_.empty(); }

private:
    std::vector<uint8_t> pending_;
};

}  // namespace cnetgw
