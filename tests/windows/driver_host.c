/* A portable C host of the driver: loads it at run time (LoadLibrary on
 * Windows, dlopen elsewhere), runs its behaviour through DllFun and writes
 * a transcript of every call. Built for 64-bit and 32-bit Windows and for
 * Linux from this one file; the transcripts must match byte for byte.
 *
 *   driver_host LIBRARY TRANSCRIPT [--stack-check]
 *
 * The transcript holds the worked examples (frames, tables and decoded
 * bytes, each checked against its known value), every refusal, and a long
 * run of random requests and replies from a fixed-seed generator, each call
 * summed up by its result and hashes of what it wrote. Failed checks go to
 * standard error and make the exit status 1.
 *
 * --stack-check (32-bit x86 only) calls DllFun through a probe that
 * measures the stack pointer around every call: DllFun and its callback are
 * cdecl, so the caller pops DllFun's argument and the stack comes back
 * where it was. A caller that took DllFun for stdcall would leave four
 * bytes behind on every call and notice nothing; the negative control does
 * exactly that and the probe must see it. */
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cnetdrv.h"

/* ------------------------------------------------------------------ */
/* The host's records and the callback that binds them.                */

static DriverRequest request;
/* The record, the buffers and the block have static storage, so the pointers bind_records hands
   out stay valid after the callback returns. The helpers read them straight after a call, and a
   decode relies on the tables and frames that the build before it left here. */
static uint8_t sendBuffer[CNET_MAX_SEND_BYTES];
static uint8_t receiveBuffer[CNET_MAX_REPLY_BYTES];
static BlockRecord block;
static uint8_t spare[3][16];

/* Which slots the callback fills; an unbound slot is set to null. */
static struct {
    /* A test clears one flag, makes its calls and sets it back to 1. A flag left at 0 would carry
       over into the calls that follow. */
    int send, request, receive, block;
} binding = {1, 1, 1, 1};

/* Reads the flags at the moment the driver calls it, so a change to binding takes effect with the
   next call. The last three slots point to 16-byte areas that the host never reads back. */
static void bind_records(uint8_t **send, DriverRequest **req, uint8_t **receive, BlockRecord **blk,
                         void **spare5, void **spare6, void **spare7)
{
    *send = binding.send ? sendBuffer : NULL;
    *req = binding.request ? &request : NULL;
    *receive = binding.receive ? receiveBuffer : NULL;
    *blk = binding.block ? &block : NULL;
    *spare5 = spare[0];
    *spare6 = spare[1];
    *spare7 = spare[2];
}

static DllFunFn dllFun;
/* Set once by main. Outside 32-bit x86 main refuses the option and exits, so call_driver needs no
   other branch there. */
static int stackCheck;
/* Only ever goes up: a failed check is counted and the run goes on, so one run reports as many
   failures as it meets. */
static int failures;
static FILE *out;

/* Writes to standard error and not to the transcript. It returns to its caller, which must itself
   be able to go on after a failed check. */
static void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("FAIL: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++failures;
}

/* ------------------------------------------------------------------ */
/* The stack probe (32-bit x86).                                       */

#if defined(__i386__)
static long probedCalls;
/* Counts each bad call, including those for which call_driver prints no message. */
static long unbalancedCalls;

/* Calls fn(callback) and returns its result. *moved receives how far the
 * stack pointer ended from where it started, in bytes (0: balanced).
 * callerPops 1 is the cdecl caller (it removes the argument after the call);
 * 0 is a caller that trusts the callee to do it, as for stdcall.
 * *clobbered receives which of the registers that the C convention has a
 * callee keep came back changed: 1 EBX, 2 EDI, 4 EBP (a changed ESI, the
 * probe's own frame, would not come back at all).
 *
 * DllFun calls the host's callback in the middle: a driver that took the
 * callback for stdcall would leave the stack 28 bytes off after it (and
 * its frame-pointer-free code would restore the wrong registers), so the
 * same measure covers both conventions. */
int32_t probe_call(DllFunFn fn, BindBuffersFn callback, int32_t *moved, int32_t callerPops, int32_t *clobbered)
    __asm__("cnet_probe_call");
/* After the four pushes ESI points at the saved EDI. The return address is at 16(%esi), fn at 20,
   callback at 24, moved at 28, callerPops at 32 and clobbered at 36; another push would shift them
   all. With callerPops 0 and a cdecl callee, ESP ends 4 below ESI and *moved is 4; a callee that
   popped as well as the caller would give -4. Only ECX and EDX are used after the call, so the
   result stays in EAX. ESP is reloaded from ESI before the pops, so the probe itself returns
   balanced whatever it measured. */
__asm__(
    ".text\n"
    ".globl cnet_probe_call\n"
    "cnet_probe_call:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl %esp, %esi\n"          /* the stack as the call finds it */
    "    movl $0x0B0B0B0B, %ebx\n"   /* marks in the registers a callee keeps */
    "    movl $0x0D0D0D0D, %edi\n"
    "    movl $0x0E0E0E0E, %ebp\n"
    "    pushl 24(%esi)\n"           /* callback: DllFun's one argument */
    "    call *20(%esi)\n"
    "    cmpl $0, 32(%esi)\n"
    "    je 1f\n"
    "    addl $4, %esp\n"            /* cdecl: the caller pops its argument */
    "1:  movl %esi, %ecx\n"
    "    subl %esp, %ecx\n"          /* bytes left on the stack (or taken off) */
    "    movl 28(%esi), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    xorl %ecx, %ecx\n"
    "    cmpl $0x0B0B0B0B, %ebx\n"
    "    je 2f\n"
    "    orl $1, %ecx\n"
    "2:  cmpl $0x0D0D0D0D, %edi\n"
    "    je 3f\n"
    "    orl $2, %ecx\n"
    "3:  cmpl $0x0E0E0E0E, %ebp\n"
    "    je 4f\n"
    "    orl $4, %ecx\n"
    "4:  movl 36(%esi), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    movl %esi, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");
#endif


/* Every DllFun call of the program goes through here. */
static int32_t call_driver(BindBuffersFn callback)
{
#if defined(__i386__)
    if (stackCheck) {
        int32_t moved = 0, clobbered = 0;
        const int32_t result = probe_call(dllFun, callback, &moved, 1, &clobbered);
        ++probedCalls;
        if (moved != 0 || clobbered != 0) {
            /* The counter is compared before it is raised, so the first five bad calls are
               reported and added to failures, and later ones are only counted. That keeps one
               systematic fault from flooding standard error while the exit status still becomes 1. */
            if (unbalancedCalls++ < 5)
                fail("DllFun call %ld moved the stack by %" PRId32 " bytes, changed registers %" PRId32 " (1 EBX, 2 EDI, 4 EBP)",
                     probedCalls, moved, clobbered);
        }
        return result;
    }
#endif
    return dllFun(callback);
}

/* ------------------------------------------------------------------ */
/* Transcript helpers.                                                 */

static void print_bytes(const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        switch (b) {
        case 0x03: fputs("<ETX>", out); break;
        case 0x04: fputs("<EOT>", out); break;
        case 0x05: fputs("<ENQ>", out); break;
        case 0x06: fputs("<ACK>", out); break;
        case 0x15: fputs("<NAK>", out); break;
        default:
            /* A literal '<' is written as <3C>, so a '<' in the output can only open an escape.
               Other bytes outside printable ASCII appear as two hex digits, for example 0x0A as
               <0A>. */
            if (b >= 0x20 && b < 0x7F && b != '<') fputc(b, out);
            else fprintf(out, "<%02X>", b);
        }
    }
}

static void print_hex(const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) fprintf(out, "%02X", bytes[i]);
}

/* Frame i of the last build in the notation of print_bytes. */
static const char *frame_text(int i)
{
    /* The text lives in one static buffer that the next call overwrites, so a caller must use or
       print it before asking for another frame. */
    static char text[4 * CNET_MAX_SEND_BYTES];
    size_t n = 0;
    const uint8_t *f = sendBuffer + request.sendOffset[i];
    /* The second condition stops at the end of sendBuffer even if the tables hold the 0xA5 marker
       or other values that point past it. */
    for (size_t k = 0; k < request.sendLength[i] && request.sendOffset[i] + k < sizeof sendBuffer; ++k) {
        const uint8_t b = f[k];
        /* Only the two control bytes that open and close a request get names here. An ETX would
           show as <03>, where print_bytes writes <ETX>. */
        const char *name = b == 0x04 ? "<EOT>" : b == 0x05 ? "<ENQ>" : NULL;
        if (name) n += (size_t)sprintf(text + n, "%s", name);
        else if (b >= 0x20 && b < 0x7F && b != '<') text[n++] = (char)b;
        else n += (size_t)sprintf(text + n, "<%02X>", b);
    }
    text[n] = 0;
    return text;
}

/* Turns "<ACK>01RSB..." notation into bytes; returns the length. */
static size_t cnet_bytes(const char *text, uint8_t *bytes)
{
    /* Each name is five characters long, and both the comparison and the step over a match below
       depend on that length. */
    static const struct { const char *name; uint8_t byte; } names[] = {
        {"<ENQ>", 0x05}, {"<EOT>", 0x04}, {"<ACK>", 0x06}, {"<NAK>", 0x15}, {"<ETX>", 0x03}};
    size_t n = 0;
    while (*text) {
        size_t k;
        /* If no name matches, k ends at the table size, and the test after the loop takes that as
           "not a control name". */
        for (k = 0; k < sizeof names / sizeof names[0]; ++k)
            if (strncmp(text, names[k].name, 5) == 0) break;
        if (k < sizeof names / sizeof names[0]) {
            bytes[n++] = names[k].byte;
            text += 5;
        } else {
            /* Any other character is copied as it stands, even a '<' that opens no known name, so
               hex escapes such as <41> are not turned back into one byte. The caller supplies a
               buffer large enough for the whole text. */
            bytes[n++] = (uint8_t)*text++;
        }
    }
    return n;
}

/* 64-bit FNV-1a: each byte is XORed in before the multiplication, and unsigned overflow wraps
   modulo 2^64. It reads raw bytes, so a hashed record gives equal sums only when its layout and
   any padding bytes are equal too. */
static uint64_t fnv1a(const void *data, size_t length)
{
    const uint8_t *p = (const uint8_t *)data;
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

/* The tables of the frames just built, one line a frame. */
static void print_tables(void)
{
    /* The count comes from the record and may hold a marker or any other value, so it is capped to
       keep the loop within the tables. */
    const int frames = request.frameCount <= CNET_MAX_FRAMES ? request.frameCount : CNET_MAX_FRAMES;
    fprintf(out, "  frameCount %u currentFrame %u decodeKind %u address %" PRId32 " count %u\n", request.frameCount,
            request.currentFrame, request.decodeKind, request.address, request.count);
    for (int i = 0; i < frames; ++i) {
        fprintf(out, "  frame %d at %u, %u bytes: ", i + 1, request.sendOffset[i], request.sendLength[i]);
        fputs(frame_text(i), out);
        fprintf(out, " | reply %u, data %u+%u", request.replyLength[i], request.replyDataOffset[i],
                request.replyDataLength[i]);
        /* Address and word count are printed only for the two word kinds and only for the first
           CNET_MAX_READ_FRAMES frames; a longer build of another kind prints its frames without
           them. */
        if (i < CNET_MAX_READ_FRAMES && (request.decodeKind == DECODE_WORDS || request.decodeKind == DECODE_BIT_WORDS))
            fprintf(out, ", words %" PRId32 "+%u", request.frameAddress[i], request.frameWords[i]);
        fputc('\n', out);
    }
}

/* ------------------------------------------------------------------ */
/* Worked examples.                                                    */

typedef struct Example {
    /* The name is also the key by which run_named finds the row, so a renamed example must be
       renamed at its callers as well. */
    const char *name;
    uint8_t mode, device, station;
    int32_t address;
    uint16_t count;
    double bitValue;
    /* NULL leaves the 0xA5 marker bytes in writeData. An empty string also writes nothing, as for
       the write of zero words. */
    const char *writeData; /* hex digits of writeData, low byte of each word first */
    uint16_t blockWords;   /* block transfers: wordCount, startAddress, data byte k = 0x10 + k */
    int32_t blockStart;
    uint8_t blockDevice;
    /* -1 means the driver must return OK and leave the whole record as it was. 0 means a
       successful build that produces no frames, as for a contact read of 0 bytes. */
    int frames;            /* expected */
    /* NULL skips the comparison, here and for the last frame; the 258-word block write checks only
       its last frame. */
    const char *first;     /* expected first frame */
    const char *last;      /* expected last frame, when there are several */
    uint16_t firstReply;   /* expected replyLength[0] */
} Example;

/* Bit addresses split into word and bit: M37 is 2*16+5, so the frame ends its address in 000025,
   and M31 gives 00001F. A word reply has 11 bytes around its digits, so 10 words make 11+4*10 =
   51. A contact reply has 9 and four digits a contact, so eight make 41. Blocks go in frames of up
   to 16 words: 40 words from D200 become 16+16+8, the last at 232. From D99984, the third frame
   starts at 100016, which the five-character field shows as A0016. */
static const Example examples[] = {
    {"word read D100 x10", MODE_READ, 'D', 1, 100, 10, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%DW001000A<EOT>", NULL, 51},
    {"mode 12 reads words as mode 0", 12, 'D', 1, 100, 10, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%DW001000A<EOT>", NULL, 51},
    {"word read R50 x3", MODE_READ, 'R', 1, 50, 3, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%SW0005003<EOT>", NULL, 23},
    {"word read c7 x1, station 31", MODE_WORD_READ, 'c', 31, 7, 1, 0, NULL, 0, 0, 0, 1, "<ENQ>1FRSB08%CW0000701<EOT>", NULL, 15},
    {"word read t0 x0", MODE_READ, 't', 1, 0, 0, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%TW0000000<EOT>", NULL, 11},
    {"bit-area read M37, 3 bytes", MODE_READ, 'M', 1, 37, 3, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%MW0000202<EOT>", NULL, 19},
    {"bit-area read H256, 16 bytes, station 2", MODE_READ, 'H', 2, 256, 16, 0, NULL, 0, 0, 0, 1, "<ENQ>02RSB08%FW0001608<EOT>", NULL, 43},
    {"bit-area read Y100, 5 bytes", 10, 'Y', 1, 100, 5, 0, NULL, 0, 0, 0, 1, "<ENQ>01RSB08%PW0000603<EOT>", NULL, 23},
    {"contact read T5, 2 bytes", MODE_READ, 'T', 1, 5, 2, 0, NULL, 0, 0, 0, 2,
     "<ENQ>01RSS0807%TX000507%TX000607%TX000707%TX000807%TX000907%TX001007%TX001107%TX0012<EOT>",
     "<ENQ>01RSS0807%TX001307%TX001407%TX001507%TX001607%TX001707%TX001807%TX001907%TX0020<EOT>", 41},
    {"contact read C0, 0 bytes", MODE_READ, 'C', 1, 0, 0, 0, NULL, 0, 0, 0, 0, NULL, NULL, 0},
    {"bit write M37 set", MODE_WRITE, 'M', 1, 37, 1, 1.0, NULL, 0, 0, 0, 1, "<ENQ>01WSS0109%MX00002501<EOT>", NULL, 7},
    {"bit write M31 clear", MODE_WRITE, 'M', 1, 31, 1, 0.0, NULL, 0, 0, 0, 1, "<ENQ>01WSS0109%MX00001F00<EOT>", NULL, 7},
    {"bit write T12 set", MODE_WRITE, 'T', 1, 12, 1, 1.0, NULL, 0, 0, 0, 1, "<ENQ>01WSS0109%TX00001201<EOT>", NULL, 7},
    {"bit write C5 clear, station 31", MODE_WRITE, 'C', 31, 5, 1, 0.0, NULL, 0, 0, 0, 1, "<ENQ>1FWSS0109%CX00000500<EOT>", NULL, 7},
    {"bit write K100000 set", MODE_WRITE, 'K', 1, 100000, 1, 1.0, NULL, 0, 0, 0, 1, "<ENQ>01WSS0109%KX06250001<EOT>", NULL, 7},
    {"bit write Y0 with -0.0 clears", MODE_WRITE, 'Y', 1, 0, 1, -0.0, NULL, 0, 0, 0, 1, "<ENQ>01WSS0109%PX00000000<EOT>", NULL, 7},
    {"word write D10 x2", MODE_WRITE, 'D', 1, 10, 2, 0, "3412CDAB", 0, 0, 0, 1, "<ENQ>01WSB08%DW00010021234ABCD<EOT>", NULL, 7},
    {"word write t1234 x1, station 2", MODE_WORD_WRITE, 't', 2, 1234, 1, 0, "0F00", 0, 0, 0, 1, "<ENQ>02WSB08%TW0123401000F<EOT>", NULL, 7},
    {"word write R50 x0", MODE_WRITE, 'R', 1, 50, 0, 0, "", 0, 0, 0, 1, "<ENQ>01WSB08%SW0005000<EOT>", NULL, 7},
    {"block read D200 x40, station 0x12", MODE_BLOCK_READ, 'M', 0x12, 200, 40, 0, NULL, 0, 0, 'D', 3,
     "<ENQ>12RSB08%DW0020010<EOT>", "<ENQ>12RSB08%DW0023208<EOT>", 75},
    {"block read D99984 x33, station 0xAB", MODE_BLOCK_READ, 'D', 0xAB, 99984, 33, 0, NULL, 0, 0, 'R', 3,
     "<ENQ>ABRSB08%DW9998410<EOT>", "<ENQ>ABRSB08%DWA001601<EOT>", 75},
    {"block read D1000 x320", MODE_BLOCK_READ, 'D', 1, 1000, 320, 0, NULL, 0, 0, 'D', 20,
     "<ENQ>01RSB08%DW0100010<EOT>", "<ENQ>01RSB08%DW0130410<EOT>", 75},
    {"block write D1000 x20", MODE_BLOCK_WRITE, 'X', 1, 0, 0, 0, NULL, 20, 1000, 'D', 2,
     "<ENQ>01WSB08%DW0100010111013121514171619181B1A1D1C1F1E212023222524272629282B2A2D2C2F2E<EOT>",
     "<ENQ>01WSB08%DW01016043130333235343736<EOT>", 7},
    {"block write D99984 x3, station 10", MODE_BLOCK_WRITE, 'D', 10, 0, 0, 0, NULL, 3, 99984, 'R', 1,
     "<ENQ>0AWSB08%DW9998403111013121514<EOT>", NULL, 7},
    {"block write D0 x258", MODE_BLOCK_WRITE, 'D', 1, 0, 0, 0, NULL, 258, 0, 'D', 17, NULL,
     "<ENQ>01WSB08%DW002560211101312<EOT>", 7},
    {"mode 0 with an unserved letter does nothing", MODE_READ, 'X', 1, 0, 1, 0, NULL, 0, 0, 0, -1, NULL, NULL, 0},
    {"mode 7 does nothing", 7, 'D', 1, 0, 1, 0, NULL, 0, 0, 0, -1, NULL, NULL, 0},
    {"mode 3 with a bit letter does nothing", MODE_WORD_WRITE, 'M', 1, 0, 1, 0, NULL, 0, 0, 0, -1, NULL, NULL, 0},
    {"mode 6 with block letter X does nothing", MODE_BLOCK_READ, 'D', 1, 0, 1, 0, NULL, 0, 0, 'X', -1, NULL, NULL, 0},
};

static void set_block(uint16_t words, int32_t start, uint8_t device)
{
    memset(&block, 0, sizeof block);
    /* The block's word count and start address are stored high byte first whatever the host's byte
       order: 258 words become 01 02. */
    block.wordCount[0] = (uint8_t)(words >> 8);
    block.wordCount[1] = (uint8_t)words;
    block.device = device;
    /* The shifts work on an unsigned copy, so a negative start address gives its plain two's
       complement bytes. */
    const uint32_t s = (uint32_t)start;
    block.startAddress[0] = (uint8_t)(s >> 24);
    block.startAddress[1] = (uint8_t)(s >> 16);
    block.startAddress[2] = (uint8_t)(s >> 8);
    block.startAddress[3] = (uint8_t)s;
    /* The pattern is cut to a byte and so wraps: data byte 512 is again 0x10. This is why the last
       frame of the 258-word write carries 11101312, the words 0x1110 and 0x1312. */
    for (size_t k = 0; k < sizeof block.data; ++k) block.data[k] = (uint8_t)(0x10 + k);
}

static void load_hex(const char *hex, uint8_t *bytes)
{
    /* The loop tests only every second character for the end, so the string must hold an even
       number of digits. "3412CDAB" stores 34 12 CD AB, which the frame shows as the words 1234 and
       ABCD. */
    for (size_t i = 0; hex[2 * i]; ++i) {
        unsigned value = 0;
        sscanf(hex + 2 * i, "%2x", &value);
        bytes[i] = (uint8_t)value;
    }
}

/* A fresh record for a build: tables filled with a marker so that what the
 * build wrote shows. */
static void fresh_request(uint8_t mode, uint8_t device, uint8_t station, int32_t address, uint16_t count)
{
    /* The fill has to come first because it covers the whole record; the fields a build reads are
       then set over it. Anything a test wants to change, such as writeData or the outcome marks,
       must be set after this function returns. */
    memset(&request, 0xA5, sizeof request);
    request.mode = mode;
    request.device = device;
    request.station = station;
    request.address = address;
    request.count = count;
    /* A valid value by default, so that builds which don't care about the bit never present the
       marker pattern as a number. */
    request.bitValue = 1.0;
    memset(sendBuffer, '.', sizeof sendBuffer);
}

static int32_t run_example(const Example *e)
{
    /* The order matters: fresh_request overwrites the whole record, so the bit value and write
       data of the example go in after it. */
    fresh_request(e->mode, e->device, e->station, e->address, e->count);
    request.bitValue = e->bitValue;
    if (e->writeData) load_hex(e->writeData, request.writeData);
    set_block(e->blockWords, e->blockStart, e->blockDevice);
    /* Taken last before the call, so the comparison below sees only what the driver changed. */
    const DriverRequest before = request;
    const int32_t result = call_driver(bind_records);
    fprintf(out, "example: %s -> %" PRId32 "\n", e->name, result);
    if (result != CNETDRV_RESULT_OK) fail("%s: result %" PRId32, e->name, result);
    if (e->frames < 0) {
        /* Compares the whole record, tables and markers included, so even a single table entry
           written for a request that should do nothing is caught. */
        if (memcmp(&before, &request, sizeof request) != 0) fail("%s: the record changed", e->name);
        fprintf(out, "  nothing written\n");
        return result;
    }
    print_tables();
    if (request.frameCount != e->frames) fail("%s: %u frames, want %d", e->name, request.frameCount, e->frames);
    if (e->first && strcmp(frame_text(0), e->first) != 0) fail("%s: first frame %s, want %s", e->name, frame_text(0), e->first);
    /* The count is tested first so that a build which wrongly produced no frames does not index
       frame -1. */
    if (e->last && request.frameCount > 0 && strcmp(frame_text(request.frameCount - 1), e->last) != 0)
        fail("%s: last frame %s, want %s", e->name, frame_text(request.frameCount - 1), e->last);
    if (e->frames > 0 && request.replyLength[0] != e->firstReply)
        fail("%s: first reply length %u, want %u", e->name, request.replyLength[0], e->firstReply);
    return result;
}

/* Besides checking the example again, this leaves its tables in request and its frames in
   sendBuffer, which a following decode needs. An unknown name counts as a failure and leaves the
   previous build in place. The example's lines appear in the transcript again for each use. */
static void run_named(const char *name)
{
    for (size_t i = 0; i < sizeof examples / sizeof examples[0]; ++i)
        if (strcmp(examples[i].name, name) == 0) {
            run_example(&examples[i]);
            return;
        }
    fail("no example named %s", name);
}

/* Puts `reply` (Cnet notation) into the receive buffer and decodes it as
 * frame k; prints the result, replyValid and the first `shown` bytes. */
static int32_t decode(int k, const char *reply, size_t shown)
{
    /* Clearing the buffer keeps bytes of an earlier, longer reply from passing for part of this
       one. */
    memset(receiveBuffer, 0, sizeof receiveBuffer);
    const size_t length = cnet_bytes(reply, receiveBuffer);
    /* Only the mode, the frame number and the outcome field are changed. The tables must still be
       those of the build whose reply this is. */
    request.mode = MODE_DECODE;
    request.currentFrame = (uint8_t)k;
    /* Neither 0 nor 1, so the value checked afterwards must have been written by the driver. */
    request.replyValid = 0xA5;
    const int32_t result = call_driver(bind_records);
    /* The data length is looked up only for a frame number inside the table; otherwise 0 is
       printed. */
    fprintf(out, "  decode frame %d of %u bytes -> %" PRId32 ", replyValid %u, data length %u, address %" PRId32 ": ",
            k, (unsigned)length, result, request.replyValid, k >= 1 && k <= CNET_MAX_FRAMES ? request.replyDataLength[k - 1] : 0,
            request.address);
    /* Decoding happens in place: the decoded bytes replace the start of the reply. The hex shows
       them, and the text after it shows the whole buffer as the driver left it. */
    print_hex(receiveBuffer, shown);
    fputs(" | ", out);
    print_bytes(receiveBuffer, length);
    fputc('\n', out);
    return result;
}

/* Reads the globals receiveBuffer and request, so it must directly follow the decode it judges.
   Callers write decode as an argument, and C evaluates arguments before the call, which gives that
   order. */
static void expect_decoded(const char *what, int32_t result, int32_t wantResult, const char *wantHex)
{
    char hex[2 * CNET_MAX_REPLY_BYTES + 1];
    /* The expected text decides how many bytes are compared, and an empty string checks only the
       result and replyValid. It must be in upper case and describe no more than
       CNET_MAX_REPLY_BYTES bytes. */
    const size_t n = strlen(wantHex) / 2;
    for (size_t i = 0; i < n; ++i) sprintf(hex + 2 * i, "%02X", receiveBuffer[i]);
    hex[2 * n] = 0;
    if (result != wantResult) fail("%s: result %" PRId32 ", want %" PRId32, what, result, wantResult);
    if (strcmp(hex, wantHex) != 0) fail("%s: decoded %s, want %s", what, hex, wantHex);
    /* A decoded reply must set replyValid to exactly 1 and a refused one to 0, so the marker left
       by decode fails in both cases. */
    if (result == CNETDRV_RESULT_OK && request.replyValid != 1) fail("%s: replyValid %u after a decoded reply", what, request.replyValid);
    if (result != CNETDRV_RESULT_OK && request.replyValid != 0) fail("%s: replyValid %u after a refused reply", what, request.replyValid);
}

/* A reply to an RSB frame of n words w0 + j. */
static const char *word_reply(uint8_t station, int n, unsigned w0)
{
    /* Static, so the next call overwrites it. The size allows for 255 words of four digits. */
    static char text[16 + 4 * 255 + 8];
    /* The byte count has two digits and keeps only the low eight bits: 16 words give 20, while 200
       words (400 bytes, 0x190) would give 90. */
    int at = sprintf(text, "<ACK>%02XRSB01%02X", station, (unsigned)(2 * n) & 0xFF);
    /* Word values wrap at 16 bits, so a series may start near FFFF. */
    for (int j = 0; j < n; ++j) at += sprintf(text + at, "%04X", (w0 + (unsigned)j) & 0xFFFF);
    strcpy(text + at, "<ETX>");
    return text;
}

/* A reply to an RSS frame of eight contacts, bit g of `bits` for contact g. */
static const char *contact_reply(unsigned bits)
{
    static char text[64];
    int at = sprintf(text, "<ACK>01RSS08");
    /* Each contact takes four digits, a length of 01 and then 00 or 01. For 0x8D the contacts read
       1,0,1,1,0,0,0,1, lowest bit first. */
    for (int g = 0; g < 8; ++g) at += sprintf(text + at, "010%u", (bits >> g) & 1u);
    strcpy(text + at, "<ETX>");
    return text;
}

/* Runs the whole table first, then pairs builds with replies. Each decode works on the tables of
   the latest run_named, so a new build placed between a build and its decodes would change what
   they are checked against. */
static void worked_examples(void)
{
    fputs("== worked examples\n", out);
    for (size_t i = 0; i < sizeof examples / sizeof examples[0]; ++i) run_example(&examples[i]);

    fputs("== decoding\n", out);
    run_named("word read D100 x10");
    /* For D words the digits keep their order in the buffer, so 000A would become 00 0A. The
       bit-area case after it expects the bytes of each word swapped instead. */
    expect_decoded("words, high byte first",
                   decode(1, "<ACK>01RSB0114" "00010002000300040005000600070008000900FF" "<ETX>", 20), CNETDRV_RESULT_OK,
                   "00010002000300040005000600070008000900FF");
    if (request.replyDataLength[0] != 20) fail("word decode: data length %u, want 20", request.replyDataLength[0]);

    run_named("bit-area read M37, 3 bytes");
    expect_decoded("bit-area words, low byte first", decode(1, "<ACK>01RSB0104" "1234ABCD" "<ETX>", 4), CNETDRV_RESULT_OK, "3412CDAB");
    /* The driver moves the request to the words it really read: bits 37 to 60 (3 bytes) lie in
       words 2 and 3, so the address becomes 2*16 = 32 and the count 2 words * 2 = 4 bytes. */
    if (request.address != 32 || request.count != 4) fail("bit-area read: address %" PRId32 " count %u", request.address, request.count);

    run_named("contact read T5, 2 bytes");
    expect_decoded("contacts of frame 1", decode(1, contact_reply(0x8D), 1), CNETDRV_RESULT_OK, "8D");
    /* The address follows the decoded frame: 5 for the first eight contacts and 5+8 = 13 for the
       next. Decoding frame 1 again must give 5, which shows that the address is worked out from
       the frame and not added up over calls. */
    if (request.address != 5) fail("contacts frame 1: address %" PRId32 ", want 5", request.address);
    expect_decoded("contacts of frame 2", decode(2, contact_reply(0x7E), 1), CNETDRV_RESULT_OK, "7E");
    if (request.address != 13) fail("contacts frame 2: address %" PRId32 ", want 13", request.address);
    expect_decoded("contacts of frame 1 again", decode(1, contact_reply(0x01), 1), CNETDRV_RESULT_OK, "01");
    if (request.address != 5) fail("contacts frame 1 again: address %" PRId32 ", want 5", request.address);

    run_named("bit write M37 set");
    /* An acknowledgement carries no data, so the buffer must still hold the reply itself: 06, the
       digits 01, WSS and 03. */
    expect_decoded("bit write acknowledgement", decode(1, "<ACK>01WSS<ETX>", 7), CNETDRV_RESULT_OK, "06303157535303");
    run_named("word write D10 x2");
    expect_decoded("word write acknowledgement", decode(1, "<ACK>01WSB<ETX>", 7), CNETDRV_RESULT_OK, "06303157534203");

    run_named("block read D200 x40, station 0x12");
    expect_decoded("block read frame 1", decode(1, word_reply(0x12, 16, 0x0100), 32), CNETDRV_RESULT_OK,
                   "0100010101020103010401050106010701080109010A010B010C010D010E010F");
    /* Frame 3 is decoded straight after frame 1, so the replies of a block need not come in order.
       It has the last 8 of the 40 words, hence 16 bytes. */
    expect_decoded("block read frame 3", decode(3, word_reply(0x12, 8, 0xFFF8), 16), CNETDRV_RESULT_OK,
                   "FFF8FFF9FFFAFFFBFFFCFFFDFFFEFFFF");

    run_named("block write D1000 x20");
    expect_decoded("block write frame 1", decode(1, "<ACK>01WSB<ETX>", 0), CNETDRV_RESULT_OK, "");
    expect_decoded("block write frame 2", decode(2, "<ACK>01WSB<ETX>", 0), CNETDRV_RESULT_OK, "");

    run_named("word read D100 x10");
    /* The refused reply must stay as it came, all 11 bytes, so that the host can still read the
       error digits 1232 from it. */
    expect_decoded("negative reply keeps its code", decode(1, "<NAK>01RSB1232<ETX>", 11), CNETDRV_RESULT_NEGATIVE_REPLY,
                   "1530315253423132333203");
}

/* ------------------------------------------------------------------ */
/* Refusals.                                                           */

static int32_t nestedResult;

/* Calls the driver a second time while the outer call still waits for its buffers, and binds them
   only afterwards. The outer call can then finish as usual, which refusals checks along with the
   inner result. */
static void bind_and_call_again(uint8_t **send, DriverRequest **req, uint8_t **receive, BlockRecord **blk,
                                void **spare5, void **spare6, void **spare7)
{
    nestedResult = call_driver(bind_records);
    bind_records(send, req, receive, blk, spare5, spare6, spare7);
}

/* Marks the fields refusals may write, so that the refusal shows them. */
static void mark_outcome_fields(void)
{
    /* Values that are not 0, so a 0 found after a refusal must have been written by the driver. */
    request.frameCount = 77;
    request.currentFrame = 9;
    request.replyValid = 5;
}

/* Prints the message text along with the code, so the transcript compares the wording as well. The
   build flag picks the rule: a refused build must zero frameCount and currentFrame, a refused
   decode must zero replyValid. */
static void expect_refusal(const char *what, int32_t result, int32_t want, int build)
{
    fprintf(out, "refusal: %s -> %" PRId32 " (%s), frameCount %u currentFrame %u replyValid %u\n", what, result,
            cnetdrv_result_message(result), request.frameCount, request.currentFrame, request.replyValid);
    if (result != want) fail("%s: result %" PRId32 ", want %" PRId32, what, result, want);
    if (build && (request.frameCount != 0 || request.currentFrame != 0)) fail("%s: a refused build left its frames", what);
    if (!build && request.replyValid != 0) fail("%s: a refused decode left replyValid %u", what, request.replyValid);
}

static void refuse_build(const char *what, uint8_t mode, uint8_t device, int32_t address, uint16_t count,
                         uint16_t blockWords, int32_t want)
{
    /* The marks go in last because fresh_request would overwrite them. */
    fresh_request(mode, device, 1, address, count);
    set_block(blockWords, 0, 'D');
    mark_outcome_fields();
    expect_refusal(what, call_driver(bind_records), want, 1);
}

static void refuse_decode(const char *what, int frame, const char *reply, int32_t want)
{
    /* Each refusal starts from a new build of one frame, so an earlier case cannot leave altered
       tables behind. */
    run_named("word read D100 x10");
    memset(receiveBuffer, 0, sizeof receiveBuffer);
    const size_t length = cnet_bytes(reply, receiveBuffer);
    request.mode = MODE_DECODE;
    request.currentFrame = (uint8_t)frame;
    request.replyValid = 5;
    const int32_t result = call_driver(bind_records);
    expect_refusal(what, result, want, 0);
    /* Shows the buffer after the refusal, so a difference in what the driver does to a rejected
       reply appears in the transcript. */
    fputs("  receive buffer: ", out);
    print_bytes(receiveBuffer, length);
    fputc('\n', out);
}

static double double_from_bits(uint64_t bits)
{
    double d;
    /* Copies the bit pattern instead of converting the number, which gives the same NaN or -0.0 in
       each build without arithmetic or text parsing. */
    memcpy(&d, &bits, sizeof d);
    return d;
}

static void refusals(void)
{
    fputs("== refusals\n", out);
    fresh_request(MODE_READ, 'D', 1, 0, 1);
    mark_outcome_fields();
    const int32_t noCallback = call_driver(NULL);
    fprintf(out, "refusal: no callback -> %" PRId32 " (%s)\n", noCallback, cnetdrv_result_message(noCallback));
    /* Without a callback the driver is given no pointers, so the 77 must survive. A driver that
       kept the record's address from an earlier call and wrote through it would fail here. */
    if (noCallback != CNETDRV_RESULT_NO_CALLBACK || request.frameCount != 77) fail("no callback: %" PRId32, noCallback);

    binding.request = 0;
    fresh_request(MODE_READ, 'D', 1, 0, 1);
    const int32_t noRequest = call_driver(bind_records);
    fprintf(out, "refusal: request slot unbound -> %" PRId32 " (%s)\n", noRequest, cnetdrv_result_message(noRequest));
    /* With no record bound, the return value is the only place where the refusal can show. */
    if (noRequest != CNETDRV_RESULT_UNBOUND) fail("request unbound: %" PRId32, noRequest);
    binding.request = 1;

    binding.send = 0;
    refuse_build("send buffer unbound for a word read", MODE_READ, 'D', 0, 1, 0, CNETDRV_RESULT_UNBOUND);
    binding.send = 1;
    binding.block = 0;
    refuse_build("block record unbound for a block read", MODE_BLOCK_READ, 'D', 0, 1, 0, CNETDRV_RESULT_UNBOUND);
    refuse_build("block record unbound for a block write", MODE_BLOCK_WRITE, 'D', 0, 0, 0, CNETDRV_RESULT_UNBOUND);
    binding.block = 1;

    refuse_build("word read of 256 words", MODE_READ, 'D', 0, 256, 0, CNETDRV_RESULT_OVER_CAPACITY);
    /* 511 bytes are 4088 bits, which is 255.5 words and rounds up to 256, one more than a
       two-digit count can hold. */
    refuse_build("bit-area read of 511 bytes (256 words)", MODE_READ, 'M', 0, 511, 0, CNETDRV_RESULT_OVER_CAPACITY);
    /* A frame carries eight contacts, that is one byte, so 101 bytes would need 101 frames. */
    refuse_build("contact read of 101 bytes", MODE_READ, 'T', 0, 101, 0, CNETDRV_RESULT_OVER_CAPACITY);
    refuse_build("word write of 33 words", MODE_WRITE, 'D', 0, 33, 0, CNETDRV_RESULT_OVER_CAPACITY);
    /* The largest block read among the worked examples is 320 words in 20 frames; one more word
       would start a 21st. */
    refuse_build("block read of 321 words", MODE_BLOCK_READ, 'D', 0, 321, 0, CNETDRV_RESULT_OVER_CAPACITY);
    /* At 16 words a frame, 1600 words fill 100 frames and the extra word asks for frame 101. */
    refuse_build("block write of 1601 words", MODE_BLOCK_WRITE, 'D', 0, 0, 1601, CNETDRV_RESULT_OVER_CAPACITY);

    static const uint64_t badBits[] = {0x3FE0000000000000ULL /* 0.5 */, 0x7FF8000000000000ULL /* NaN */,
                                       0x4000000000000000ULL /* 2.0 */, 0xBFF0000000000000ULL /* -1.0 */};
    for (size_t i = 0; i < sizeof badBits / sizeof badBits[0]; ++i) {
        fresh_request(MODE_WRITE, 'M', 1, 37, 1);
        request.bitValue = double_from_bits(badBits[i]);
        mark_outcome_fields();
        char what[64];
        /* The value is named by its bits because C libraries print a NaN in different ways, and
           the transcripts have to match. */
        sprintf(what, "bit write with bitValue bits %016" PRIX64, badBits[i]);
        expect_refusal(what, call_driver(bind_records), CNETDRV_RESULT_BAD_BIT_VALUE, 1);
    }

    /* The example has one frame, so 1 is the only frame number a decode may take. The replies in
       these three cases don't matter for the expected result. */
    refuse_decode("decode of frame 0", 0, "<ACK>01RSB0100<ETX>", CNETDRV_RESULT_BAD_FRAME_NUMBER);
    refuse_decode("decode of frame 2 of 1", 2, "<ACK>01RSB0100<ETX>", CNETDRV_RESULT_BAD_FRAME_NUMBER);
    refuse_decode("decode of frame 101", 101, "<ACK>01RSB0100<ETX>", CNETDRV_RESULT_BAD_FRAME_NUMBER);
    refuse_decode("negative reply", 1, "<NAK>01RSB7132<ETX>", CNETDRV_RESULT_NEGATIVE_REPLY);
    /* The length and digits fit the request; only the station is 02 instead of 01, so nothing but
       the station comparison can reject it. */
    refuse_decode("reply of another station", 1, word_reply(2, 10, 0), CNETDRV_RESULT_MALFORMED_REPLY);
    refuse_decode("reply of another command", 1,
                  "<ACK>01WSB0114" "00010002000300040005000600070008000900FF" "<ETX>", CNETDRV_RESULT_MALFORMED_REPLY);
    refuse_decode("lower-case digits", 1, "<ACK>01RSB0114" "00010002000300040005000600070008000900ff" "<ETX>",
                  CNETDRV_RESULT_MALFORMED_REPLY);
    /* Exactly as long as the right reply, 51 bytes, with the digit 0 in the last place where ETX
       belongs. */
    refuse_decode("no ETX where the reply ends", 1, "<ACK>01RSB0114" "00010002000300040005000600070008000900FF" "0",
                  CNETDRV_RESULT_MALFORMED_REPLY);
    refuse_decode("noise", 1, "xyz", CNETDRV_RESULT_MALFORMED_REPLY);

    /* The build inside refuse_decode also runs with this slot null and must succeed, so the case
       shows as well that a build does not need the receive buffer. */
    binding.receive = 0;
    refuse_decode("receive buffer unbound", 1, "", CNETDRV_RESULT_UNBOUND);
    binding.receive = 1;

    run_named("word read D100 x10");
    /* Changed after a good build: the host owns the tables and could alter them between calls, so
       a decode must check the length again instead of relying on what the build wrote. */
    request.replyLength[0] = 2000;
    request.mode = MODE_DECODE;
    request.currentFrame = 1;
    request.replyValid = 5;
    expect_refusal("frame tables changed to reach past the largest reply", call_driver(bind_records),
                   CNETDRV_RESULT_OVER_CAPACITY, 0);

    fresh_request(MODE_READ, 'D', 1, 100, 10);
    /* Overwritten by the inner call from within the callback. */
    nestedResult = 1;
    const int32_t outer = call_driver(bind_and_call_again);
    fprintf(out, "refusal: DllFun from inside its callback -> %" PRId32 " (%s); the outer call -> %" PRId32 ": %s\n",
            nestedResult, cnetdrv_result_message(nestedResult), outer, frame_text(0));
    if (nestedResult != CNETDRV_RESULT_NESTED_CALL) fail("nested call: %" PRId32, nestedResult);
    if (outer != CNETDRV_RESULT_OK || strcmp(frame_text(0), "<ENQ>01RSB08%DW001000A<EOT>") != 0) fail("the outer call did not go on");
}

/* ------------------------------------------------------------------ */
/* Random requests and replies.                                        */

static uint64_t rngState = 20240501;

/* Each draw moves the state on by one fixed step, with overflow wrapping. Adding or removing a
   draw anywhere therefore changes the later requests and replies in the transcript. */
static uint64_t next_random(void) /* splitmix64 */
{
    uint64_t z = (rngState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

/* Gives 0 to n-1; n must not be 0. */
static uint32_t below(uint32_t n) { return (uint32_t)(next_random() % n); }
/* Uses one draw whatever the percentage: 0 is never true and 100 always is. */
static int chance(unsigned percent) { return below(100) < percent; }
static uint8_t random_byte(void) { return (uint8_t)next_random(); }

/* NO_OPERATION stands just before KINDS so that the coverage loop can stop at it, and kindNames
   follows the same order. */
enum Kind { WORD_READ, BIT_AREA_READ, CONTACT_READ, BIT_WRITE, WORD_WRITE, BLOCK_READ, BLOCK_WRITE, NO_OPERATION, KINDS };
static const char *const kindNames[KINDS] = {"word read", "bit-area read", "contact read", "bit write",
                                             "word write", "block read", "block write", "nothing"};

/* strchr also finds the terminating zero, so a letter of 0 has to be ruled out first. */
static int is_in(const char *letters, uint8_t letter) { return letter != 0 && strchr(letters, letter) != NULL; }

/* What a build mode and letter ask for, by the driver's routing. */
static enum Kind kind_of(uint8_t mode, uint8_t letter, uint8_t blockLetter)
{
    /* Used only to label the transcript and count coverage; it does not influence the call. Modes
       5 and 6 look at the block record's letter and ignore the request's. H can be read as a bit
       area but is missing from the letters for bit writes, and C and T are read as contacts but
       written as single bits. */
    const int word = is_in("DRct", letter);
    switch (mode) {
    case 0: case 10: case 11: case 12: case 13:
        return word ? WORD_READ : is_in("CT", letter) ? CONTACT_READ : is_in("HKLMY", letter) ? BIT_AREA_READ : NO_OPERATION;
    case 1: return word ? WORD_WRITE : is_in("CKLMTY", letter) ? BIT_WRITE : NO_OPERATION;
    case 3: return word ? WORD_WRITE : NO_OPERATION;
    case 4: return word ? WORD_READ : NO_OPERATION;
    case 5: return is_in("DR", blockLetter) ? BLOCK_WRITE : NO_OPERATION;
    case 6: return is_in("DR", blockLetter) ? BLOCK_READ : NO_OPERATION;
    default: return NO_OPERATION;
    }
}

static void random_request(void)
{
    uint8_t *bytes = (uint8_t *)&request;
    /* Fills the record byte by byte, padding included, because its hash covers all of it. Fields
       not set below keep their random values. */
    for (size_t i = 0; i < sizeof request; ++i) bytes[i] = random_byte();
    static const uint8_t modes[] = {0, 1, 3, 4, 5, 6, 10, 13};
    request.mode = chance(90) ? modes[below(sizeof modes)] : random_byte();
    /* A decode needs the tables of a build, and here they are random bytes, so that mode is
       replaced by a read. Decodes come later, in random_calls. */
    if (request.mode == MODE_DECODE) request.mode = MODE_READ;
    /* There are eleven letters; drawing below 11 leaves out the string's terminating zero. */
    request.device = chance(90) ? (uint8_t)"CHKLMTYDRct"[below(11)] : random_byte();
    /* Many of these sit on either side of a limit, such as 255 and 256 words or 320 and 321, which
       evenly spread counts would seldom hit. */
    static const uint16_t counts[] = {0, 1, 2, 16, 17, 32, 33, 100, 101, 255, 256, 320, 321, 510, 511};
    request.count = chance(90) ? (chance(80) ? counts[below(sizeof counts / sizeof counts[0])] : (uint16_t)below(700))
                               : (uint16_t)below(65536);
    /* In the other 30 percent the address keeps its random 32 bits and may be negative or far out
       of range. */
    if (chance(70)) request.address = (int32_t)below(100000);
    /* Five of the eight are valid (1.0 and zero of either sign), so most bit writes build and the
       rest test the refusal. */
    static const uint64_t bitValues[] = {0x3FF0000000000000ULL, 0, 0x8000000000000000ULL, 0x3FF0000000000000ULL, 0,
                                         0x3FE0000000000000ULL, 0x7FF8000000000000ULL, 0x4000000000000000ULL};
    request.bitValue = double_from_bits(bitValues[below(sizeof bitValues / sizeof bitValues[0])]);

    uint8_t *b = (uint8_t *)&block;
    for (size_t i = 0; i < sizeof block; ++i) b[i] = random_byte();
    static const uint16_t words[] = {0, 1, 16, 17, 258, 1600, 1601};
    const uint16_t n = chance(90) ? (chance(80) ? words[below(sizeof words / sizeof words[0])] : (uint16_t)below(1700))
                                  : (uint16_t)below(65536);
    block.wordCount[0] = (uint8_t)(n >> 8);
    block.wordCount[1] = (uint8_t)n;
    block.device = chance(85) ? (chance(50) ? 'D' : 'R') : random_byte();

    /* Now and then a slot is left null. random_calls binds them again right after the build, so
       its decodes run with all four slots bound. */
    binding.send = !chance(3);
    binding.receive = !chance(3);
    binding.block = !chance(3);
    binding.request = !chance(1);
}

/* A reply for frame k of the build: the right one, one with a byte
 * changed, a negative one, or noise. Returns its length and what it is. */
static size_t random_reply(int k, const char **what)
{
    static const char hex[] = "0123456789ABCDEF";
    /* A length that would not fit the buffer is replaced by 7, the size of an acknowledgement. */
    const size_t length = request.replyLength[k - 1] <= CNET_MAX_REPLY_BYTES ? request.replyLength[k - 1] : 7;
    memset(receiveBuffer, 0, sizeof receiveBuffer);
    /* Out of ten draws, on average five give a right reply, two a changed one, one a negative
       reply and two noise. */
    const uint32_t kind = below(10);
    const uint8_t *frame = sendBuffer + request.sendOffset[k - 1];
    if (kind < 7) {
        receiveBuffer[0] = 0x06;
        memcpy(receiveBuffer + 1, frame + 1, 5); /* station and command as sent */
        /* Everything between the command and the last byte is a random hex digit, the counts in
           the reply included. */
        for (size_t i = 6; i + 1 < length; ++i) receiveBuffer[i] = (uint8_t)hex[below(16)];
        /* Eight bytes come before the contacts and each takes four digits, so the last digit of
           contact g is at 8+4*g+3. It has to be 0 or 1, not just any hex digit; in a reply of 41
           bytes the last one is at 39. */
        if (request.decodeKind == DECODE_BITS)
            for (int g = 0; g < 8 && 11 + 4 * g < (int)length; ++g) receiveBuffer[11 + 4 * g] = (uint8_t)('0' + below(2));
        receiveBuffer[length - 1] = 0x03;
        *what = "positive";
        if (kind >= 5) {
            receiveBuffer[below((uint32_t)length)] = random_byte();
            *what = "changed";
        }
    } else if (kind == 7) {
        cnet_bytes("<NAK>01RSB1232<ETX>", receiveBuffer);
        /* Only the station is taken from the request; the command in the reply stays RSB whatever
           was sent. */
        receiveBuffer[1] = frame[1];
        receiveBuffer[2] = frame[2];
        *what = "negative";
        return 11;
    } else {
        for (size_t i = 0; i < length; ++i) receiveBuffer[i] = random_byte();
        *what = "noise";
    }
    return length;
}

/* decodedKinds is indexed by the record's decodeKind, so the order of decodeNames below must match
   those values. */
static long built[KINDS], decodedKinds[4], negativeReplies, refusedCalls;

static void random_calls(int operations)
{
    /* Prints the state as the seed, which holds as long as nothing draws a random number before
       this function. */
    fprintf(out, "== random requests and replies, seed %" PRIu64 ", %d operations\n", rngState, operations);
    int call = 0;
    for (int op = 0; op < operations; ++op) {
        random_request();
        /* Worked out before the call because the driver may change the record; the mode and letter
           are kept for the same reason. */
        const enum Kind kind = kind_of(request.mode, request.device, block.device);
        const uint8_t mode = request.mode, device = request.device;
        const int32_t result = call_driver(bind_records);
        binding.send = binding.receive = binding.block = binding.request = 1;
        /* The hashes stand for full dumps. Nothing clears sendBuffer between random builds, so its
           hash also covers what earlier builds left, and one wrong byte can show in many later
           lines. */
        fprintf(out, "%d build %s mode %u letter %02X count %u -> %" PRId32 ", frames %u, record %016" PRIx64
                     ", send %016" PRIx64 "\n",
                ++call, kindNames[kind], mode, device, request.count, result, request.frameCount,
                fnv1a(&request, sizeof request), fnv1a(sendBuffer, sizeof sendBuffer));
        if (result != CNETDRV_RESULT_OK) ++refusedCalls;
        /* Only a successful build with at least one frame has replies to decode. */
        if (result != CNETDRV_RESULT_OK || kind == NO_OPERATION || request.frameCount == 0) continue;
        ++built[kind];

        const int frames = request.frameCount;
        int next = 1, frame = 0;
        /* Two steps more than there are frames let the run go past the last one; the cap of 12
           keeps long transfers from dominating it. */
        for (int step = 0; step < frames + 2 && step < 12; ++step) {
            /* Usually the next frame in order, sometimes a random number from 0 to 255, and
               otherwise the same frame once more. At the first step that last case gives frame 0. */
            if (chance(85)) frame = next++;
            else if (chance(50)) frame = (int)below(256);
            const char *what = "none";
            size_t length = 0;
            /* An impossible frame number gets no new reply: the receive buffer keeps its contents
               and the transcript says "none". */
            if (frame >= 1 && frame <= frames) length = random_reply(frame, &what);
            request.mode = MODE_DECODE;
            request.currentFrame = (uint8_t)frame;
            const int32_t decoded = call_driver(bind_records);
            fprintf(out, "%d decode frame %d (%s reply, %u bytes) -> %" PRId32 ", replyValid %u, record %016" PRIx64
                         ", receive %016" PRIx64 "\n",
                    ++call, frame, what, (unsigned)length, decoded, request.replyValid, fnv1a(&request, sizeof request),
                    fnv1a(receiveBuffer, sizeof receiveBuffer));
            if (decoded == CNETDRV_RESULT_OK && request.decodeKind < 4) ++decodedKinds[request.decodeKind];
            if (decoded == CNETDRV_RESULT_NEGATIVE_REPLY) ++negativeReplies;
            /* Negative replies count here as well as in their own total. */
            if (decoded != CNETDRV_RESULT_OK) ++refusedCalls;
        }
    }
    fputs("== coverage\n", out);
    for (int k = 0; k < NO_OPERATION; ++k) {
        fprintf(out, "built %s: %ld\n", kindNames[k], built[k]);
        /* A kind that was never built would make the comparison prove nothing about it, so a gap
           in coverage is a failure and not just a printed 0. */
        if (built[k] == 0) fail("the random run built no %s", kindNames[k]);
    }
    static const char *const decodeNames[4] = {"acknowledgement", "bit-area words", "contacts", "words"};
    for (int k = 0; k < 4; ++k) {
        fprintf(out, "decoded %s: %ld\n", decodeNames[k], decodedKinds[k]);
        if (decodedKinds[k] == 0) fail("the random run decoded no %s", decodeNames[k]);
    }
    fprintf(out, "negative replies: %ld\nrefused calls: %ld\n", negativeReplies, refusedCalls);
    if (negativeReplies == 0) fail("the random run had no negative reply");
}

/* ------------------------------------------------------------------ */

#if defined(__i386__)
/* A function that breaks the convention the other way: it returns with
 * EBX changed. The register check must see it. */
int32_t clobbers_ebx(BindBuffersFn callback) __asm__("cnet_clobbers_ebx");
/* Leaves the stack alone and returns 0. The mark the probe puts in EBX is not zero, so clearing
   the register is sure to show as a change. */
__asm__(
    ".text\n"
    ".globl cnet_clobbers_ebx\n"
    "cnet_clobbers_ebx:\n"
    "    xorl %ebx, %ebx\n"
    "    xorl %eax, %eax\n"
    "    ret\n");

static int register_check_is_live(void)
{
    /* moved starts at -1, so the 0 required below must come from the probe's own measurement. */
    int32_t moved = -1, clobbered = 0;
    probe_call(clobbers_ebx, bind_records, &moved, 1, &clobbered);
    fprintf(stderr, "stack check, register control: a callee that changes EBX gives moved %" PRId32 ", changed %" PRId32 "\n",
            moved, clobbered);
    /* Exactly 1: EBX alone is reported and the stack is balanced, which shows that the two
       measurements don't disturb each other. */
    return moved == 0 && clobbered == 1;
}

/* The negative control: the same calls by a caller that takes DllFun for
 * stdcall and leaves the popping to it. Every call must be seen to leave
 * four bytes behind. Returns 1 when the probe saw it. */
static int stdcall_caller_is_caught(void)
{
    const long calls = 1000;
    long leaked = 0, leakingCalls = 0;
    for (long i = 0; i < calls; ++i) {
        fresh_request(MODE_READ, 'D', 1, (int32_t)i, 10);
        int32_t moved = 0, clobbered = 0;
        /* Goes to the probe directly with callerPops 0, so these calls do not enter the counts
           that call_driver keeps. The probe restores the stack itself, so the four bytes are
           measured on each call but don't pile up. */
        const int32_t result = probe_call(dllFun, bind_records, &moved, 0, &clobbered);
        if (result != CNETDRV_RESULT_OK) return 0;
        leaked += moved;
        if (moved != 0) ++leakingCalls;
    }
    fprintf(stderr, "stack check, negative control: a stdcall caller left %ld bytes on the stack over %ld calls "
                    "(%ld calls unbalanced)\n", leaked, calls, leakingCalls);
    /* Both conditions are needed: 1000 calls must each be off, and together by 4000 bytes. The sum
       alone could hide calls that were off by different amounts. */
    return leakingCalls == calls && leaked == 4 * calls;
}
#endif

static DllFunFn load_driver(const char *path)
{
#if defined(_WIN32)
    /* The handle is not kept, as the library stays loaded until the program ends. */
    HMODULE library = LoadLibraryA(path);
    if (!library) {
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
        return NULL;
    }
    FARPROC symbol = GetProcAddress(library, "DllFun");
    DllFunFn fn;
    /* Copies the pointer's bytes to change its type without a cast between unlike function
       pointers. A missing symbol stays null and is reported by main. */
    memcpy(&fn, &symbol, sizeof fn);
    return fn;
#else
    /* RTLD_NOW resolves the library's functions at load time, so a missing one is reported here
       and not in the middle of the transcript. */
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return NULL;
    }
    void *symbol = dlsym(library, "DllFun");
    DllFunFn fn;
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bytes are
       copied, as POSIX systems allow. */
    memcpy(&fn, &symbol, sizeof fn);
    return fn;
#endif
}

/* Exit status 2 means wrong usage, 1 a library or transcript that could not be opened or a failed
   check, and 0 that the checks passed. */
int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY TRANSCRIPT [--stack-check]\n", argv[0]);
        return 2;
    }
    stackCheck = argc > 3 && strcmp(argv[3], "--stack-check") == 0;
#if !defined(__i386__)
    if (stackCheck) {
        fprintf(stderr, "--stack-check needs a 32-bit x86 build\n");
        return 2;
    }
#endif
    dllFun = load_driver(argv[1]);
    /* Covers both a library that did not load, for which load_driver has already printed the
       reason, and one without the symbol. */
    if (!dllFun) {
        fprintf(stderr, "no DllFun in %s\n", argv[1]);
        return 1;
    }
    /* Binary: the transcript has LF line ends on every platform. */
    out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }

    worked_examples();
    refusals();
    random_calls(3000);
    /* Closed before the stack report, which goes to standard error, so the option adds nothing to
       the transcript. */
    fclose(out);

#if defined(__i386__)
    if (stackCheck) {
        fprintf(stderr, "stack check: %ld DllFun calls through the cdecl probe, %ld unbalanced or with registers changed\n",
                probedCalls, unbalancedCalls);
        /* A lower bound on the calls measured: a probe that was bypassed would also report 0
           unbalanced calls. */
        if (probedCalls < 5000) fail("only %ld calls were probed", probedCalls);
        /* The controls run after the totals are printed. They show that the probe can see a fault
           at all, without which a clean count would mean little. */
        if (!stdcall_caller_is_caught()) fail("the stack check missed a caller that took DllFun for stdcall");
        if (!register_check_is_live()) fail("the register check missed a callee that changed EBX");
    }
#endif
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
