/*
 * Joins the calling thread's bound slots to builders and a reply handler that know nothing of
 * slots. The slots hold bare pointers, so each span takes its length from a CNET constant.
 * Dispatch must first set a non-null current request, because every wrapper dereferences it.
 */
#include "driver/operations.h"

#include <span>

#include "driver/slots.h"
#include "frames/builders.h"
#include "reply/reply.h"

namespace cnetdrv {
namespace {

// The host provides CNET_MAX_SEND_BYTES of send buffer and
// CNET_MAX_REPLY_BYTES of receive buffer.
std::span<uint8_t> SendBuffer() { return {BoundSlots().sendBuffer, CNET_MAX_SEND_BYTES}; }
std::span<uint8_t> ReceiveBuffer() { return {BoundSlots().receiveBuffer, CNET_MAX_REPLY_BYTES}; }

}  // namespace

int32_t BuildWordRead() { return cnetframes::BuildWordRead(CurrentRequest(), SendBuffer()); }
int32_t BuildBitAreaRead() { return cnetframes::BuildBitAreaRead(CurrentRequest(), SendBuffer()); }
int32_t BuildBlockRead() { return cnetframes::BuildBlockRead(CurrentRequest(), SendBuffer()); }
int32_t BuildBitWrite() { return cnetframes::BuildBitWrite(CurrentRequest(), SendBuffer()); }
int32_t BuildWordWrite() { return cnetframes::BuildWordWrite(CurrentRequest(), SendBuffer()); }

int32_t BuildBlockWrite()
{
    // This dereference relies on Dispatch, which refuses the block modes when the blockRecord slot
    // is null.
    return cnetframes::BuildBlockWrite(CurrentRequest(), *BoundSlots().blockRecord, SendBuffer());
}

int32_t HandleReply() { return cnetreply::HandleReply(CurrentRequest(), ReceiveBuffer()); }

}  // namespace cnetdrv
