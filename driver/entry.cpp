// DllFun: bind the host's buffers through its callback, then dispatch.

#include "driver/dispatch.h"
#include "driver/slots.h"

namespace cnetdrv {
namespace {

struct EntryState {
    Slots slots;
    DriverRequest *currentRequest = nullptr;
    BindBuffersFn callback = nullptr;
    bool inCallback = false;
};

thread_local EntryState state;

}  // namespace

Slots &BoundSlots() { return state.slots; }

DriverRequest &CurrentRequest() { return *state.currentRequest; }

void SetCurrentRequest(DriverRequest *request) { state.currentRequest = request; }

}  // namespace cnetdrv

extern "C" CNETDRV_API int32_t DllFun(BindBuffersFn bindBuffers)
{
    using cnetdrv::state;
    // A call from inside the callback would rebind the slots under the
    // outer call's feet; refuse it and let the outer call go on.
    if (state.inCallback) return RESULT_NESTED_CALL;
    if (bindBuffers == nullptr) return RESULT_NO_CALLBACK;

    state.callback = bindBuffers;
    cnetdrv::Slots &s = state.slots;
    state.inCallback = true;
    bindBuffers(&s.sendBuffer, &s.request, &s.receiveBuffer, &s.blockRecord,
                &s.spareSlot5, &s.spareSlot6, &s.spareSlot7);
    state.inCallback = false;
    return cnetdrv::Dispatch();
}
