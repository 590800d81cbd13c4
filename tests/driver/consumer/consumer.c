/* Links the installed driver and builds one bit write. */
#include <string.h>

#include <cnetdrv.h>

static DriverRequest request;
static uint8_t sendBuffer[64];

/* Binds only the send buffer and the request, which is all a bit write needs. */
static void bind(uint8_t **send, DriverRequest **req, uint8_t **receive, BlockRecord **block,
                 void **s5, void **s6, void **s7)
{
    *send = sendBuffer;
    *req = &request;
    (void)receive, (void)block, (void)s5, (void)s6, (void)s7;
}

int main(void)
{
    request.mode = MODE_WRITE;
    request.device = 'M';
    request.station = 1;
    request.address = 37;
    request.bitValue = 1.0;
    if (DllFun(bind) != CNETDRV_RESULT_OK) return 1;
    /* Bit 37 is word 2, bit 5 (2 * 16 + 5), hence 000025; the value 1.0 follows as 01. */
    return memcmp(sendBuffer, "\x05" "01WSS0109%MX00002501\x04", 22) == 0 ? 0 : 1;
}
