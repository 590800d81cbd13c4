/*
 * cnetdrv: Cnet dedicated-protocol frame builder and reply decoder.
 *
 * The host owns every buffer and record. For each step of an operation it
 * calls DllFun with a callback; the callback stores the addresses of the
 * host's buffers into the driver's seven slots, then the driver builds the
 * request frames into the send buffer (build modes) or decodes one reply in
 * the receive buffer (MODE_DECODE). The driver does no I/O.
 *
 * This header is plain C (C99 and later) and C++.
 */
#ifndef CNETDRV_H
#define CNETDRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(CNETDRV_BUILDING)
#    define CNETDRV_API __declspec(dllexport)
#  else
#    define CNETDRV_API __declspec(dllimport)
#  endif
#elif defined(CNETDRV_BUILDING)
#  define CNETDRV_API __attribute__((visibility("default")))
#else
#  define CNETDRV_API
#endif

/* Capacities of the records: what one build call can describe. */
#define CNET_MAX_FRAMES 100          /* entries of the per-frame tables */
#define CNET_MAX_READ_FRAMES 20      /* entries of frameAddress/frameWords */
#define CNET_MAX_WRITE_WORDS 32      /* words of writeData */
#define CNET_FRAME_WORDS 16          /* words per block-transfer frame */
#define CNET_MAX_BLOCK_READ_WORDS 320
#define CNET_MAX_BLOCK_WRITE_WORDS 1600
#define CNET_MAX_SEND_BYTES 8300     /* send buffer for the largest block write */
#define CNET_MAX_REPLY_BYTES 1031    /* reply to a 255-word read: 4 * 255 + 11 */

/* Operation codes for DriverRequest.mode. 10 to 13 act as MODE_READ. */
enum {
    MODE_READ = 0,
    MODE_WRITE = 1,
    MODE_DECODE = 2,
    MODE_WORD_WRITE = 3,
    MODE_WORD_READ = 4,
    MODE_BLOCK_WRITE = 5,
    MODE_BLOCK_READ = 6
};

/* How the replies of the frames just built are decoded (decodeKind). */
enum {
    DECODE_NONE = 0,      /* write acknowledgements: no data */
    DECODE_BIT_WORDS = 1, /* words of a bit area, stored low byte first */
    DECODE_BITS = 2,      /* eight contacts packed into one byte */
    DECODE_WORDS = 3      /* words of a word area, stored high byte first */
};

/* Results of DllFun: 0 when done (or when the mode/letter is not served),
 * a negative code when the call was refused. */
enum {
    CNETDRV_RESULT_OK = 0,
    CNETDRV_RESULT_NO_CALLBACK = -1,
    CNETDRV_RESULT_UNBOUND = -2,
    CNETDRV_RESULT_OVER_CAPACITY = -3,
    CNETDRV_RESULT_BAD_BIT_VALUE = -4,
    CNETDRV_RESULT_BAD_FRAME_NUMBER = -5,
    CNETDRV_RESULT_NEGATIVE_REPLY = -6,
    CNETDRV_RESULT_MALFORMED_REPLY = -7,
    CNETDRV_RESULT_NESTED_CALL = -8
};

/*
 * One operation: parameters in, frame tables out, decode state.
 * Integers and bitValue are little-endian. Offsets are fixed; the reserved
 * stretches are never touched by the driver. Packed to 4 so the record is
 * 1212 bytes with the same layout on every platform (a double would
 * otherwise pad it to 1216 on some ABIs and not on others).
 */
#pragma pack(push, 4)
typedef struct DriverRequest {
    uint8_t device;             /* 0x000 host device letter */
    uint8_t station;            /* 0x001 Cnet station number */
    uint8_t reserved002[2];     /* 0x002 */
    int32_t address;            /* 0x004 first bit (bit areas) or word */
    uint16_t count;             /* 0x008 bytes of 8 bits (bit areas) or words */
    uint8_t reserved00A[3];     /* 0x00A */
    uint8_t mode;               /* 0x00D operation code, never written by the driver */
    uint16_t sendLength[CNET_MAX_FRAMES];      /* 0x00E */
    uint16_t sendOffset[CNET_MAX_FRAMES];      /* 0x0D6 */
    uint8_t reserved19E[2];                    /* 0x19E */
    int32_t frameAddress[CNET_MAX_READ_FRAMES]; /* 0x1A0 */
    uint8_t frameWords[CNET_MAX_READ_FRAMES];  /* 0x1F0 */
    uint16_t frameCount;                       /* 0x204 */
    uint16_t replyLength[CNET_MAX_FRAMES];     /* 0x206 */
    uint16_t replyDataOffset[CNET_MAX_FRAMES]; /* 0x2CE */
    uint16_t replyDataLength[CNET_MAX_FRAMES]; /* 0x396 */
    uint8_t reserved45E[9];     /* 0x45E */
    uint8_t currentFrame;       /* 0x467 1-based frame whose reply is in the receive buffer */
    uint8_t reserved468[8];     /* 0x468 */
    double bitValue;            /* 0x470 1.0 sets, 0.0 clears */
    uint8_t replyValid;         /* 0x478 */
    uint8_t writeData[2 * CNET_MAX_WRITE_WORDS]; /* 0x479 words, low byte first */
    uint8_t reserved4B9;        /* 0x4B9 */
    uint16_t decodeKind;        /* 0x4BA */
} DriverRequest;

/*
 * A block write's words (and the gate letter of block reads).
 * wordCount and startAddress are big-endian byte arrays; data words are
 * low byte first. A host may bind a shorter buffer: the driver reads
 * 9 + 2 * wordCount bytes for a block write and only `device` for a read.
 */
typedef struct BlockRecord {
    uint8_t wordCount[2];       /* 0 big-endian */
    uint8_t reserved2;          /* 2 */
    uint8_t device;             /* 3 'D' or 'R' admit block transfers */
    uint8_t reserved4;          /* 4 */
    uint8_t startAddress[4];    /* 5 big-endian int32 */
    uint8_t data[2 * CNET_MAX_BLOCK_WRITE_WORDS]; /* 9 */
} BlockRecord;
#pragma pack(pop)

#if defined(__cplusplus)
#  define CNETDRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define CNETDRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, device) == 0x000, "device");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, station) == 0x001, "station");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved002) == 0x002, "reserved002");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, address) == 0x004, "address");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, count) == 0x008, "count");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved00A) == 0x00A, "reserved00A");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, mode) == 0x00D, "mode");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, sendLength) == 0x00E, "sendLength");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, sendOffset) == 0x0D6, "sendOffset");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved19E) == 0x19E, "reserved19E");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, frameAddress) == 0x1A0, "frameAddress");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, frameWords) == 0x1F0, "frameWords");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, frameCount) == 0x204, "frameCount");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, replyLength) == 0x206, "replyLength");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, replyDataOffset) == 0x2CE, "replyDataOffset");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, replyDataLength) == 0x396, "replyDataLength");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved45E) == 0x45E, "reserved45E");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, currentFrame) == 0x467, "currentFrame");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved468) == 0x468, "reserved468");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, bitValue) == 0x470, "bitValue");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, replyValid) == 0x478, "replyValid");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, writeData) == 0x479, "writeData");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, reserved4B9) == 0x4B9, "reserved4B9");
CNETDRV_STATIC_ASSERT(offsetof(DriverRequest, decodeKind) == 0x4BA, "decodeKind");
CNETDRV_STATIC_ASSERT(sizeof(DriverRequest) == 0x4BC, "DriverRequest size");
CNETDRV_STATIC_ASSERT(sizeof(double) == 8, "bitValue is an IEEE 754 double");

CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, wordCount) == 0, "wordCount");
CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, reserved2) == 2, "reserved2");
CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, device) == 3, "block device");
CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, reserved4) == 4, "reserved4");
CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, startAddress) == 5, "startAddress");
CNETDRV_STATIC_ASSERT(offsetof(BlockRecord, data) == 9, "data");
CNETDRV_STATIC_ASSERT(sizeof(BlockRecord) == 9 + 2 * CNET_MAX_BLOCK_WRITE_WORDS, "BlockRecord size");
#endif

/*
 * The host's callback: DllFun calls it once per call with the addresses of
 * the driver's seven slots, in this order; the host stores its buffers'
 * addresses into them. Slots 5 to 7 are bound but never read.
 */
typedef void (*BindBuffersFn)(uint8_t **sendBuffer, DriverRequest **request,
                              uint8_t **receiveBuffer, BlockRecord **blockRecord,
                              void **spareSlot5, void **spareSlot6, void **spareSlot7);

/* The library's only export, for hosts that link it or look it up by name. */
CNETDRV_API int32_t DllFun(BindBuffersFn bindBuffers);
typedef int32_t (*DllFunFn)(BindBuffersFn bindBuffers);

/* A short English message for a DllFun result. */
static inline const char *cnetdrv_result_message(int32_t result)
{
    switch (result) {
    case CNETDRV_RESULT_OK: return "ok";
    case CNETDRV_RESULT_NO_CALLBACK: return "no callback given";
    case CNETDRV_RESULT_UNBOUND: return "a buffer the operation needs is not bound";
    case CNETDRV_RESULT_OVER_CAPACITY: return "request exceeds the record's capacity";
    case CNETDRV_RESULT_BAD_BIT_VALUE: return "bit value is neither 1.0 nor 0.0";
    case CNETDRV_RESULT_BAD_FRAME_NUMBER: return "frame number outside the built frames";
    case CNETDRV_RESULT_NEGATIVE_REPLY: return "the PLC answered with a negative reply";
    case CNETDRV_RESULT_MALFORMED_REPLY: return "the reply is malformed or not for this request";
    case CNETDRV_RESULT_NESTED_CALL: return "DllFun called from inside its own callback";
    default: return "unknown result";
    }
}

#ifdef __cplusplus
}
#endif

#endif /* CNETDRV_H */
