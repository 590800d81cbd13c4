/*
 * Compiled as C11 by the Windows cross builds: the header's static asserts
 * pin every field offset and both record sizes, so this translation unit
 * fails to compile wherever a compiler would lay the records out
 * differently from the Linux build. A host in C sees the same layout.
 */
#include "cnetdrv.h"

_Static_assert(_Alignof(DriverRequest) == 4, "DriverRequest is packed to 4 everywhere");
_Static_assert(_Alignof(BlockRecord) == 1, "BlockRecord is bytes only");
_Static_assert(sizeof(((DriverRequest *)0)->bitValue) == 8, "bitValue is a double");

/* The callback type takes seven slot addresses and is called with the
 * platform's default C calling convention, like DllFun itself. */
int32_t CallThrough(DllFunFn fn, BindBuffersFn bind) { return fn(bind); }
