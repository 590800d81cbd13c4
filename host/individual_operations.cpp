// Individual reads of scattered variables. The driver builds no individual
// read of named variables, so the host writes the frame into the send
// buffer itself and fills the frame's table entries as a build would: the
// transaction then sends it like any other frame (the ordering rule,
// retries, read confirmation), and the driver's reply check runs on the
// reply (ACK, station, "RSS", ETX where the blocks end, upper-case hex
// digits between). The host then checks the reply block by block before it
// takes a value.

#include <algorithm>

#include "host/client.h"
#include "host/errors.h"
#include "host/transaction.h"
#include "protocol/control_bytes.h"
#include "protocol/frame_text.h"

namespace cnethost {

std::vector<uint16_t> Client::ReadIndividual(IndividualType type, std::span<const Address> variables)
{
    if (variables.empty()) throw InvalidRequestError("an individual read names no variable");
    std::vector<uint16_t> values;
    values.reserve(variables.size());
    for (size_t done = 0; done < variables.size(); done += kIndividualReadBlocks) {
        ReadIndividualPiece(type, variables.subspan(done, std::min(kIndividualReadBlocks, variables.size() - done)),
                            values);
    }
    return values;
}

void Client::ReadIndividualPiece(IndividualType type, std::span<const Address> variables,
                                 std::vector<uint16_t> &values)
{
    const std::vector<uint8_t> frame = IndividualReadFrame(options_.station, type, variables);
    const size_t replyBytes = IndividualReplyBytes(type, variables.size());
    if (frame.size() > records_->send.size() || replyBytes > CNET_MAX_REPLY_BYTES) {
        throw InvalidRequestError("an individual read of " + std::to_string(variables.size()) + " variables is too long");
    }
    DriverRequest &request = NewRequest(variables[0].letter, MODE_READ);
    std::copy(frame.begin(), frame.end(), records_->send.begin());
    request.frameCount = 1;
    request.sendLength[0] = static_cast<uint16_t>(frame.size());
    request.sendOffset[0] = 0;
    request.replyLength[0] = static_cast<uint16_t>(replyBytes);
    // The contact decode with no data to decode: the driver checks the reply
    // and writes an empty contact byte over its opening byte, nothing else.
    request.decodeKind = DECODE_BITS;
    request.replyDataOffset[0] = 0;
    request.replyDataLength[0] = 0;
    RunFrames(FrameKind::Read, [&](int) {
        // The driver's check found ACK there before the decode wrote over it.
        std::span<uint8_t> reply(records_->receive.data(), replyBytes);
        reply[0] = cnetprotocol::ACK;
        std::string why;
        std::optional<std::vector<uint16_t>> taken = TakeIndividualValues(reply, options_.station, type, variables.size(), why);
        if (!taken) throw MalformedReplyError(why);
        values.insert(values.end(), taken->begin(), taken->end());
    });
}

}  // namespace cnethost
