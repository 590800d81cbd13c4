/*
 * Pairs a request's header with a payload, and frames positive and negative replies alike, so that
 * on the line only the first byte and the payload tell them apart.
 */
#include "sim/reply_writer.h"

#include "sim/protocol.h"

namespace cnetsim {

using namespace protocol;

Reply PositiveReply(const RequestHeader &header, std::string data) { return {header, true, std::move(data)}; }

Reply NegativeReply(const RequestHeader &header, std::string code) { return {header, false, std::move(code)}; }

Bytes Render(const Reply &reply)
{
    Bytes bytes{reply.positive ? kAck : kNak};
    const std::string station = Hex(reply.header.station, 2);
    bytes.insert(bytes.end(), station.begin(), station.end());
    bytes.push_back(static_cast<std::uint8_t>(reply.header.command));
    bytes.insert(bytes.end(), reply.header.type.begin(), reply.header.type.end());
    bytes.insert(bytes.end(), reply.payload.begin(), reply.payload.end());
    bytes.push_back(kEtx);
    if (reply.header.withBcc) {
        // Computed before its own two characters are appended, so the sum runs from ACK or NAK
        // through ETX.
        const std::string bcc = Hex(Checksum(bytes), 2);
        bytes.insert(bytes.end(), bcc.begin(), bcc.end());
    }
    return bytes;
}

}  // namespace cnetsim
