// The seven slots that the host's callback binds, and the current request.
// They are thread_local: a host that serves one serial port per thread gets
// one set of slots per thread, so concurrent calls never see each other's
// buffers.
#pragma once

#include "cnetdrv.h"

// Every call reads the slots several times. In a library loaded with
// dlopen the general TLS model makes each access a call into the dynamic
// loader; the initial-exec model makes it one load. The state is small
// (well within the static TLS space glibc keeps for libraries loaded later).
#if defined(__ELF__)
#  define CNETDRV_FAST_TLS [[gnu::tls_model("initial-exec")]]
#else
#  define CNETDRV_FAST_TLS
#endif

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

struct EntryState {
    Slots slots;
    DriverRequest *currentRequest = nullptr;  // taken from the request slot by Dispatch
    bool inCallback = false;
};

extern constinit thread_local EntryState entryState CNETDRV_FAST_TLS;

// The calling thread's slots, as the latest callback left them.
inline Slots &BoundSlots() { return entryState.slots; }

// The request that Dispatch took from the request slot for this call.
inline DriverRequest &CurrentRequest() { return *entryState.currentRequest; }
inline void SetCurrentRequest(DriverRequest *request) { entryState.currentRequest = request; }

}  // namespace cnetdrv
