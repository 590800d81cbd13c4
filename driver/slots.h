// The seven slots that the host's callback binds, and the current request.
// They are thread_local: a host that serves one serial port per thread gets
// one set of slots per thread, so concurrent calls never see each other's
// buffers.
#pragma once

#include "driver/cnetdrv.h"

namespace cnetdrv {

struct Slots {
    uint8_t *sendBuffer = nullptr;
    DriverRequest *request = nullptr;
    uint8_t *receiveBuffer = nullptr;
    BlockRecord *blockRecord = nullptr;
    void *spareSlot5 = nullptr;
    void *spareSlot6 = nullptr;
    void *spareSlot7 = nullptr;
};

// The calling thread's slots, as the latest callback left them.
Slots &BoundSlots();

// The request that Dispatch took from the request slot for this call.
DriverRequest &CurrentRequest();
void SetCurrentRequest(DriverRequest *request);

}  // namespace cnetdrv
