/* A driver that stands in for one that hangs: it hands every call to the
 * real driver (CNET_TEST_REAL_DRIVER) until the file CNET_TEST_HANG_FILE
 * exists, and from then on never returns, as a driver stuck in a deadlock
 * would. The service tests use it to see the watchdog stop. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include "cnetdrv.h"

static DllFunFn real;

__attribute__((constructor)) static void LoadReal(void)
{
    const char *path = getenv("CNET_TEST_REAL_DRIVER");
    void *library = path ? dlopen(path, RTLD_NOW) : NULL;
    if (library) real = (DllFunFn)dlsym(library, "DllFun");
}

int32_t DllFun(BindBuffersFn bindBuffers)
{
    const char *hang = getenv("CNET_TEST_HANG_FILE");
    if (hang && access(hang, F_OK) == 0) {
        for (;;) pause();
    }
    return real ? real(bindBuffers) : CNETDRV_RESULT_NO_CALLBACK;
}
