// One DllFun call on arbitrary records: every byte of the DriverRequest
// (mode, letters, counts, the frame tables, currentFrame, decodeKind), the
// BlockRecord, the receive buffer and which slots are bound come from the
// input. Each record and buffer is placed so that its last byte touches an
// inaccessible page, sized to exactly what the call may touch: the request
// is 1212 bytes, a build gets the send bytes its frames need and no more, a
// block write gets 9 + 2 * wordCount bytes of BlockRecord (4 for a block
// read, none otherwise), a decode gets the expected reply. The BlockRecord
// is read-only. Afterwards the record rules judge which bytes changed.
//
// Input: flags(1) request(1212) payload(rest). Flags bits 0-3 unbind the
// send, receive, block and request slots; bit 4 calls DllFun with no
// callback, which must refuse and touch nothing; bit 5 makes the callback
// call DllFun again from inside, which must refuse that inner call and
// leave the outer one to run as usual. The payload fills both the
// BlockRecord and the receive buffer.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cnetdrv.h"
#include "guarded_records.h"
#include "support/record_rules.h"

namespace {

using namespace recordrules;

// Copies `from` into `size` bytes at `to`, zero-padding what it lacks.
void Fill(uint8_t *to, size_t size, const uint8_t *from, size_t available)
{
    const size_t n = size < available ? size : available;
    if (n) std::memcpy(to, from, n);
    if (size > n) std::memset(to + n, 0, size - n);
}

int32_t nestedResult = 0;

// Binds as usual, after a call of DllFun from inside the callback.
void BindAfterNestedCall(uint8_t **send, DriverRequest **request, uint8_t **receive, BlockRecord **block, void **a,
                         void **b, void **c)
{
    nestedResult = DllFun(testing_support::BindRecords);
    testing_support::BindRecords(send, request, receive, block, a, b, c);
}

[[noreturn]] void Broke(const char *what, int32_t result)
{
    std::fprintf(stderr, "DllFun %s: returned %d\n", what, result);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    Binding binding;
    binding.send = !(flags & 1);
    binding.receive = !(flags & 2);
    binding.block = !(flags & 4);
    binding.request = !(flags & 8);

    DriverRequest before;
    Fill(reinterpret_cast<uint8_t *>(&before), sizeof before, data + 1, size - 1);
    const uint8_t *payload = size > 1 + sizeof before ? data + 1 + sizeof before : nullptr;
    const size_t payloadSize = payload ? size - 1 - sizeof before : 0;
    uint8_t blockHead[4];
    Fill(blockHead, sizeof blockHead, payload, payloadSize);

    const Plan plan = PlanCall(before, blockHead, binding);

    auto *request = reinterpret_cast<DriverRequest *>(requestRegion.Last(sizeof(DriverRequest)));
    std::memcpy(request, &before, sizeof before);
    uint8_t *send = sendRegion.Last(plan.sendBytes);
    uint8_t *receive = receiveRegion.Last(plan.receiveBytes);
    Fill(receive, plan.receiveBytes, payload, payloadSize);
    uint8_t receiveBefore[CNET_MAX_REPLY_BYTES];
    std::memcpy(receiveBefore, receive, plan.receiveBytes);
    blockRegion.ReadOnly(false);
    uint8_t *block = blockRegion.Last(plan.blockBytes);
    Fill(block, plan.blockBytes, payload, payloadSize);
    blockRegion.ReadOnly(true);  // the driver never writes the BlockRecord

    bound.sendBuffer = binding.send ? send : nullptr;
    bound.request = binding.request ? request : nullptr;
    bound.receiveBuffer = binding.receive ? receive : nullptr;
    bound.blockRecord = binding.block ? reinterpret_cast<BlockRecord *>(block) : nullptr;

    if (flags & 16) {
        const int32_t refused = DllFun(nullptr);
        if (refused != CNETDRV_RESULT_NO_CALLBACK) Broke("without a callback did not refuse", refused);
        if (std::memcmp(request, &before, sizeof before) != 0) Broke("without a callback changed the request", refused);
        return 0;
    }
    const bool nest = (flags & 32) != 0;
    nestedResult = CNETDRV_RESULT_NESTED_CALL;
    testing_support::boundRecords = &bound;
    const int32_t result = nest ? DllFun(BindAfterNestedCall) : CallBound();
    if (nestedResult != CNETDRV_RESULT_NESTED_CALL) Broke("called from its own callback did not refuse", nestedResult);

    if (!binding.request) {
        if (result != CNETDRV_RESULT_UNBOUND) {
            std::fprintf(stderr, "no request bound: returned %d\n", result);
            std::abort();
        }
        return 0;
    }
    const std::string wrong = CheckCall(plan, {before, *request, result, {send, plan.sendBytes},
                                               {receiveBefore, plan.receiveBytes}, {receive, plan.receiveBytes}});
    if (!wrong.empty()) {
        std::fprintf(stderr, "DllFun broke the record rules: %s\n", wrong.c_str());
        std::abort();
    }
    return 0;
}
