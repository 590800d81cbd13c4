/* A C host: includes the driver's header, loads the library by name and
 * builds a word read of D100, ten words, station 1. Prints the frame with
 * its control bytes spelled out and checks it. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "cnetdrv.h"

/* Static storage starts out zeroed, so the request fields main does not set are 0, and the records
   stay valid after bind has returned. */
static DriverRequest request;
static uint8_t sendBuffer[CNET_MAX_SEND_BYTES];
static uint8_t receiveBuffer[CNET_MAX_REPLY_BYTES];
static BlockRecord block;

/* The driver calls this from inside DllFun and passes the addresses of its own pointer slots,
   which are filled here. The spare slots are left alone. */
static void bind(uint8_t **send, DriverRequest **req, uint8_t **receive, BlockRecord **blk,
                 void **spare5, void **spare6, void **spare7)
{
    *send = sendBuffer;
    *req = &request;
    *receive = receiveBuffer;
    *blk = &block;
    (void)spare5;
    (void)spare6;
    (void)spare7;
}

static void print_frame(const uint8_t *frame, int length)
{
    /* The frame is counted by length and has no terminating zero. Bytes other than ENQ and EOT are
       printed as they are. */
    for (int i = 0; i < length; ++i) {
        if (frame[i] == 0x05) fputs("<ENQ>", stdout);
        else if (frame[i] == 0x04) fputs("<EOT>", stdout);
        else putchar(frame[i]);
    }
    putchar('\n');
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "./libcnetdrv.so";
    void *library = dlopen(path, RTLD_NOW);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    /* ISO C defines no conversion from an object pointer to a function pointer, so the result of
       dlsym is stored through a void pointer. */
    DllFunFn dllFun;
    *(void **)(&dllFun) = dlsym(library, "DllFun");
    if (!dllFun) {
        fprintf(stderr, "no DllFun in %s\n", path);
        return 1;
    }

    request.device = 'D';
    request.station = 1;
    request.address = 100;
    request.count = 10;
    request.mode = MODE_READ;
    /* The request must be complete by now, since the frame is built within this call. */
    int32_t result = dllFun(bind);
    if (result != CNETDRV_RESULT_OK) {
        fprintf(stderr, "build refused: %s\n", cnetdrv_result_message(result));
        return 1;
    }
    print_frame(sendBuffer + request.sendOffset[0], request.sendLength[0]);
    printf("reply: %u bytes, %u data characters at offset %u\n", request.replyLength[0],
           request.replyDataLength[0], request.replyDataOffset[0]);

    /* The literal is split because a hex escape would otherwise swallow the digits after it.
       Address 100 becomes 00100 and the count of ten 0A. */
    static const char expected[] = "\x05" "01RSB08%DW001000A" "\x04";
    /* The comparison covers 19 bytes and leaves out the literal's own terminating zero. Ten words
       at four hex digits each give the 40 data characters. */
    int ok = request.sendLength[0] == 19 && memcmp(sendBuffer, expected, 19) == 0 &&
             request.replyLength[0] == 51 && request.replyDataLength[0] == 40;
    dlclose(library);
    return ok ? 0 : 1;
}
