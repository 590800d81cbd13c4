// Modbus TCP requests over the tag store: one request ADU (the 7-byte MBAP
// header and the PDU) in, one reply ADU out.
//   FC 1, 2, 3, 4   read coils, discrete inputs, holding and input registers:
//                   answered from the store at once (ranges: from the PLC)
//   FC 5, 6, 15, 16 write coils and holding registers: through the write
//                   path, the reply only once the PLC has answered
// Exceptions: 0x01 a function this server does not serve (or writes while
// [modbus] writes = false); 0x02 an address with no tag, or a write to a
// read-only tag; 0x03 a quantity the standard does not allow, a count that
// does not match, a write of part of a tag, words that are not the tag's
// type; 0x04 a write the PLC refused, or whose outcome is unknown; 0x0A a
// unit id no station has; 0x0B a tag that is bad (or stale with
// serve_stale = false), a PLC that did not answer, a link that is down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "gateway/config.h"
#include "gateway/modbus_layout.h"
#include "gateway/tag_store.h"
#include "gateway/write_origin.h"

namespace cnetgw {

namespace modbus_exception {
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalAddress = 0x02;
inline constexpr uint8_t kIllegalValue = 0x03;
inline constexpr uint8_t kDeviceFailure = 0x04;
inline constexpr uint8_t kPathUnavailable = 0x0A;
inline constexpr uint8_t kTargetFailed = 0x0B;
}  // namespace modbus_exception

// What a range read brought back: the words, or the exception to answer.
struct RangeWords {
    std::vector<uint16_t> words;
    uint8_t exception = 0;
};

// Where the requests that go to a PLC are carried out. Each callback is
// called exactly once, from any thread.
class ModbusBackend {
public:
    using Done = std::function<void(const Json &result)>;  // the write path's result object
    virtual ~ModbusBackend() = default;
    // ValueRefused, nothing written and no callback, for words that do not fit.
    virtual void WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &origin, Done done) = 0;
    virtual void WriteBit(size_t tag, bool bit, const WriteOrigin &origin, Done done) = 0;
    // Words [offset, offset + count) of [[modbus.range]] `range`.
    virtual void ReadRange(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done) = 0;
    virtual void WriteRange(size_t range, int32_t offset, std::vector<uint16_t> words, const WriteOrigin &origin,
                            Done done) = 0;
    // A write refused before anything was sent (`what`: "unit 1 hr:5..6").
    virtual void Refused(const std::string &what, const WriteOrigin &origin, const std::string &why) = 0;
};

// The exception a write path result becomes; 0 for success.
uint8_t ModbusExceptionFor(const Json &result);

class ModbusRequests {
public:
    using Reply = std::function<void(std::vector<uint8_t> adu)>;

    ModbusRequests(const GatewayConfig &config, const ModbusLayout &layout, const TagStore &store,
                   ModbusBackend &backend);

    // `adu` is one whole request as framed (MBAP length agrees, at least a
    // function code). `reply` is called exactly once: at once, or when the
    // PLC has answered.
    void Handle(std::span<const uint8_t> adu, const WriteOrigin &origin, Reply reply) const;

private:
    struct Request;
    struct Placed;
    void ReadBits(const Request &r, ModbusArea area) const;
    void ReadRegisters(const Request &r, ModbusArea area) const;
    void WriteRegisters(const Request &r, uint32_t first, std::vector<uint16_t> values,
                        std::vector<uint8_t> answer) const;
    void WriteBits(const Request &r, uint32_t first, std::vector<bool> values, std::vector<uint8_t> answer) const;
    // The state of a tag when it may be served; none when it may not.
    std::optional<TagState> Servable(size_t tag) const;
    void RefuseWrite(const Request &r, uint8_t code, ModbusArea area, uint32_t first, size_t count,
                     const std::string &why) const;
    uint8_t CheckWritable(const Request &r, ModbusArea area, uint32_t first, uint32_t count,
                          std::vector<const ModbusEntry *> &entries) const;

    const GatewayConfig &config_;
    const ModbusLayout &layout_;
    const TagStore &store_;
    ModbusBackend &backend_;
};

}  // namespace cnetgw
