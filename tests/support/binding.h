// The one binding callback of the tests and fuzz targets: it stores into
// the driver's slots the records that the calling thread set in
// boundRecords. Null members bind a null slot.
#pragma once

#include "cnetdrv.h"

namespace testing_support {

struct HostRecords {
    uint8_t *sendBuffer = nullptr;
    DriverRequest *request = nullptr;
    uint8_t *receiveBuffer = nullptr;
    BlockRecord *blockRecord = nullptr;
    int callbackCalls = 0;
};

inline thread_local HostRecords *boundRecords = nullptr;

inline void BindRecords(uint8_t **send, DriverRequest **request, uint8_t **receive, BlockRecord **block,
                        void **, void **, void **)
{
    HostRecords &r = *boundRecords;
    ++r.callbackCalls;
    *send = r.sendBuffer;
    *request = r.request;
    *receive = r.receiveBuffer;
    *block = r.blockRecord;
}

}  // namespace testing_support
