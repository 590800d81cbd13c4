// DllFun: bind the host's buffers through its callback, then dispatch.

#include "driver/dispatch.h"
#include "driver/slots.h"

namespace cnetdrv {

constinit thread_local EntryState entryState CNETDRV_FAST_TLS;

}  // namespace cnetdrv

extern "C" CNETDRV_API int32_t DllFun(BindBuffersFn bindBuffers)
{
    cnetdrv::EntryState &state = cnetdrv::entryState;
    // A call from inside the callback would rebind the slots under the
    // outer call's feet; refuse it and let the outer call go on.
    if (state.inCallback) return CNETDRV_RESULT_NESTED_CALL;
    if (bindBuffers == nullptr) return CNETDRV_RESULT_NO_CALLBACK;

    cnetdrv::Slots &s = state.slots;
    state.inCallback = true;
    bindBuffers(&s.sendBuffer, &s.request, &s.receiveBuffer, &s.blockRecord,
                &s.spareSlot5, &s.spareSlot6, &s.spareSlot7);
    state.inCallback = false;
    return cnetdrv::Dispatch();
}
