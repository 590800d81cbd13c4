/*
 * cnet.h: the C API of the cnet host library (libcnet.so.1).
 *
 * A connection (cnet_t) to one PLC station over a serial port, a TCP
 * serial gateway, or a simulated PLC in the same process. Every call
 * returns a status: 0 or a count on success, one of the negative CNET_E*
 * codes on failure. After a failure cnet_last_error_message() tells what
 * went wrong in words and, for a negative reply, cnet_nak_code() gives
 * the PLC's error code. Nothing is thrown or aborted across this API.
 *
 * Threads: a cnet_t is used by one thread at a time (calls on one
 * connection from two threads at once must be serialized by the caller).
 * Different connections may be used on different threads at the same
 * time. cnet_cancel() is the exception: any thread, or a signal handler,
 * may call it while another thread is inside a call on the connection.
 * cnet_strerror(), cnet_nak_meaning(), cnet_type_from_name(),
 * cnet_type_name(), cnet_type_words(), cnet_address_kind(), cnet_check_setting(),
 * cnet_type_range() and cnet_version() may be called from any thread.
 *
 * Addresses are text: a device letter and a decimal number, "D100",
 * "M37", "T5" (see docs/capi.md).
 */
#ifndef CNET_H
#define CNET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CNET_API
#elif defined(__GNUC__)
#define CNET_API __attribute__((visibility("default")))
#else
#define CNET_API
#endif

#define CNET_VERSION_MAJOR 1
#define CNET_VERSION_MINOR 0

typedef struct cnet cnet_t;

/* Status codes: one negative space for every failure. */
enum cnet_status {
    CNET_OK = 0,
    CNET_EINVAL = -1,      /* a bad argument: null pointer, address, count, value or setting */
    CNET_ENOMEM = -2,      /* out of memory */
    CNET_EDRIVER = -3,     /* the driver library (libcnetdrv) could not be loaded */
    CNET_EREFUSED = -4,    /* the driver refused to build or decode a frame */
    CNET_ELINK = -5,       /* the link failed: cannot open, connection closed, I/O error */
    CNET_ETIMEOUT = -6,    /* no complete reply within the time-outs (after retries) */
    CNET_ENAK = -7,        /* the PLC answered with a negative reply: see cnet_nak_code() */
    CNET_EMALFORMED = -8,  /* a reply that is not a valid answer to the frame sent */
    CNET_EBADVALUE = -9,   /* the words read do not hold a value of the type asked (BCD) */
    CNET_ESIZE = -10,      /* a caller's buffer is too small for the result */
    CNET_ECANCELLED = -11, /* stopped by cnet_cancel() */
    CNET_EINTERNAL = -12   /* an unexpected failure inside the library */
};

/* Value types of cnet_read_int64() and friends, as the cnet tool names them. */
enum cnet_type {
    CNET_U16 = 0,  /* "u16"   one word, 0 to 65535 */
    CNET_I16,      /* "i16"   one word, -32768 to 32767 */
    CNET_HEX,      /* "hex"   one word, 0 to 0xFFFF */
    CNET_I32,      /* "i32"   two words */
    CNET_U32,      /* "u32"   two words */
    CNET_F32,      /* "f32"   two words, IEEE single */
    CNET_I64,      /* "i64"   four words */
    CNET_F64,      /* "f64"   four words, IEEE double */
    CNET_BCD16,    /* "bcd16" one word, 0 to 9999 */
    CNET_BCD32,    /* "bcd32" two words, 0 to 99999999 */
    CNET_STR,      /* "str"   ASCII, two characters a word, the first in the low byte */
    CNET_TYPE_COUNT /* how many types this header knows; a later library may know more,
                       numbered after these (cnet_type_name() tells) */
};

/* Layout flags of a typed value (OR them). The default, 0, is this PLC
 * family's: the low word at the lower address, bytes as the words hold them. */
#define CNET_LOW_WORD_FIRST 0x0
#define CNET_HIGH_WORD_FIRST 0x1
#define CNET_BYTE_SWAP 0x2

/* Kinds of address, from cnet_address_kind(). */
enum cnet_area_kind {
    CNET_AREA_WORDS = 1,    /* D R c t: counts in words */
    CNET_AREA_BITS = 2,     /* H K L M Y: bits held in words, counts in bits */
    CNET_AREA_CONTACTS = 3  /* C T: timer and counter contacts, counts in bits */
};

/* --- Connections ---------------------------------------------------------
 * Each open function stores a new connection in *ctx and returns CNET_OK,
 * or stores NULL and returns a negative status; the reason is then in
 * cnet_last_error_message(NULL) on the same thread. A connection starts
 * with station 1, a response time-out of 1000 ms, an inter-byte time-out
 * of 100 ms, 2 read retries and no write retries.
 *
 * The driver library is libcnetdrv.so.1 beside libcnet, else where the
 * environment variable CNET_DRIVER points, else the loader's search path.
 * CNET_DRIVER, when set, is tried first. */

/* A serial port: device "/dev/ttyUSB0" (or a pseudo-terminal), baud 50 to 4000000,
 * parity 'N', 'E' or 'O', data_bits 5 to 8, stop_bits 1 or 2. */
CNET_API int cnet_open_serial(cnet_t **ctx, const char *device, int baud, char parity, int data_bits,
                              int stop_bits);

/* A TCP serial gateway: endpoint "HOST:PORT" ("[::1]:4001" for IPv6).
 * connect_timeout_ms bounds the connect; 0 means 2000 ms. */
CNET_API int cnet_open_tcp(cnet_t **ctx, const char *endpoint, int connect_timeout_ms);

/* A simulated PLC in this process serving `station` (0 to 31), with empty
 * memory (100000 words in every area). The connection's station is set to
 * it. cnet_sim_add_fault() makes it misbehave. */
CNET_API int cnet_open_sim(cnet_t **ctx, int station);

/* Closes the link and frees the connection; NULL is ignored. */
CNET_API void cnet_close(cnet_t *ctx);

/* --- Settings (each returns CNET_OK or CNET_EINVAL) ----------------------- */

CNET_API int cnet_set_station(cnet_t *ctx, int station);            /* 0 to 31 */
CNET_API int cnet_get_station(const cnet_t *ctx);                   /* or CNET_EINVAL */
/* From the end of a request to the first byte of its reply: 1 to 600000 ms. */
CNET_API int cnet_set_response_timeout(cnet_t *ctx, int ms);
/* The longest gap between two bytes of one reply: 0 to 600000 ms; 0 means no
 * limit between bytes (the whole reply then has the response time-out). */
CNET_API int cnet_set_inter_byte_timeout(cnet_t *ctx, int ms);
/* Further tries of a read frame after a time-out or a malformed reply (0 to 100). */
CNET_API int cnet_set_read_retries(cnet_t *ctx, int retries);
/* The same for write frames (0 to 100). Default 0: a write whose
 * acknowledgement was lost has usually been done, so it is never sent twice. */
CNET_API int cnet_set_write_retries(cnet_t *ctx, int retries);
/* The line answers in order: after a time-out, a new frame is not sent until
 * the owed replies came or this long passed since the last owed send, so that
 * a late reply is never taken for the next frame's. 0 to 600000 ms; 0 (the
 * default) means three response time-outs. */
CNET_API int cnet_set_late_limit(cnet_t *ctx, int ms);
/* 1: read every read frame twice and accept only two readings that agree (a
 * changed hex digit in a reply without a block check shows no other way);
 * more disagreements in a row than the read retries fail with
 * CNET_EMALFORMED. 0 (the default): once. */
CNET_API int cnet_set_confirm_reads(cnet_t *ctx, int on);
/* 1 (the default): every frame goes in the checked form, a lower-case
 * command letter and a block check after EOT, and a reply whose block check
 * is wrong is a damaged reply (read again, like any malformed reply). 0: the
 * plain form, for a peer that does not speak the checked one. */
CNET_API int cnet_set_block_check(cnet_t *ctx, int on);
/* A TCP link that fails is opened again up to this many times per failure
 * (0 to 100; default 3; 0: never). A write frame is not sent again on the
 * new connection unless write retries allow it. */
CNET_API int cnet_set_reconnect_attempts(cnet_t *ctx, int attempts);

/* --- Stopping a call, and counts ------------------------------------------ */

/* Stops the call running on ctx within about 100 ms: it returns
 * CNET_ECANCELLED (for a write whose frame was already sent, the message
 * says its outcome is unknown). With no call running, the next call that
 * talks to the PLC is stopped at once. Each call consumes the request when
 * it returns. Async-signal-safe and thread-safe; NULL is ignored. */
CNET_API void cnet_cancel(cnet_t *ctx);

/* What the connection has seen on its line since it was opened. */
typedef struct cnet_stats {
    uint64_t frames;                 /* frames sent, every copy counted */
    uint64_t timeouts;               /* response windows that ended without a complete reply */
    uint64_t retries;                /* frames sent again after a time-out or a bad reply */
    uint64_t late_replies_discarded; /* replies to sends no longer wanted, or owed nothing */
    uint64_t reconnects;             /* links opened again after they failed */
    uint64_t confirm_mismatches;     /* cnet_set_confirm_reads: two readings that differed */
    uint64_t responses;              /* frames answered */
    uint64_t response_min_us;        /* from the end of a send to the end of its reply */
    uint64_t response_max_us;
    uint64_t response_total_us;      /* divide by responses for the mean */
    uint64_t resyncs;                /* resynchronising frames sent after owed replies were given up */
} cnet_stats;

/* Fills *stats; stats_size is sizeof(cnet_stats) as the caller was built
 * with (a larger struct of a later version is filled as far as this one
 * knows, the rest zeroed). CNET_EINVAL for NULL. */
CNET_API int cnet_get_stats(cnet_t *ctx, cnet_stats *stats, size_t stats_size);

/* --- Words and bits -------------------------------------------------------
 * On success these return the number of values read or written (= count).
 * A count of 0 is CNET_EINVAL. The address and count must lie inside one
 * area. A failed write may have written part of the run: frames go in
 * address order, and the message names the frame that failed. */

/* count words from a word area (D R c t): words[i] is the word at address + i. */
CNET_API int cnet_read_words(cnet_t *ctx, const char *address, uint16_t *words, size_t count);
CNET_API int cnet_write_words(cnet_t *ctx, const char *address, const uint16_t *words, size_t count);

/* count bits from a bit area (H K L M Y C T): bits[i] is 0 or 1, the bit at
 * address + i. The PLC is read in whole words (or frames of eight contacts). */
CNET_API int cnet_read_bits(cnet_t *ctx, const char *address, uint8_t *bits, size_t count);
/* One bit of C K L M T Y: value 0 clears, 1 sets, anything else is CNET_EINVAL. */
CNET_API int cnet_set_bit(cnet_t *ctx, const char *address, int value);

/* --- Typed values ---------------------------------------------------------
 * count values of `type` (enum cnet_type) in consecutive words of a word
 * area, laid out as `flags` says (CNET_HIGH_WORD_FIRST, CNET_BYTE_SWAP).
 * They return count on success. */

/* Integer types (u16 i16 hex i32 u32 i64 bcd16 bcd32). CNET_EBADVALUE when a
 * BCD word holds a nibble above 9 (the message names its address). */
CNET_API int cnet_read_int64(cnet_t *ctx, const char *address, int type, int flags, int64_t *values,
                             size_t count);
/* Range-checked before anything is sent: CNET_EINVAL for 70000 as i16. */
CNET_API int cnet_write_int64(cnet_t *ctx, const char *address, int type, int flags, const int64_t *values,
                              size_t count);
/* Every type but i64 and str (each of their values is exact in a double). */
CNET_API int cnet_read_double(cnet_t *ctx, const char *address, int type, int flags, double *values,
                              size_t count);
/* f32 and f64, and integer types for whole values that fit (CNET_EINVAL otherwise). */
CNET_API int cnet_write_double(cnet_t *ctx, const char *address, int type, int flags, const double *values,
                               size_t count);
/* Text of up to `chars` characters from (chars + 1) / 2 words, written to
 * text[] with a terminating NUL; trailing NULs of the PLC's words are dropped.
 * text_size must be at least chars + 1 (CNET_ESIZE otherwise). Returns the
 * length of the text. Only CNET_BYTE_SWAP applies to text. */
CNET_API int cnet_read_string(cnet_t *ctx, const char *address, int flags, size_t chars, char *text,
                              size_t text_size);
/* Printable ASCII text, (strlen + 1) / 2 words; an odd length leaves a NUL in
 * the high byte of the last word. Returns the number of words written. */
CNET_API int cnet_write_string(cnet_t *ctx, const char *address, int flags, const char *text);

/* --- The simulated PLC (connections from cnet_open_sim only; CNET_EINVAL otherwise) */

/* A fault rule as cnet-sim's --fault takes it: "nak:7132", "noreply,limit=1",
 * "delay:250ms"... */
CNET_API int cnet_sim_add_fault(cnet_t *ctx, const char *rule);
CNET_API int cnet_sim_clear_faults(cnet_t *ctx);

/* --- Errors ---------------------------------------------------------------- */

/* A fixed text for a status ("time-out"); never NULL. */
CNET_API const char *cnet_strerror(int status);
/* The message of the last failed call on ctx ("" after a success); with
 * ctx NULL, of the last failed open (or cnet_check_setting) on this thread. Valid until the next
 * call on ctx (or the next open on this thread). */
CNET_API const char *cnet_last_error_message(const cnet_t *ctx);
/* The error code of the PLC's negative reply that failed the last call on
 * ctx, its four hexadecimal digits as a number (the PLC's 7132 is 0x7132),
 * or -1 when the last call did not fail with CNET_ENAK. */
CNET_API int cnet_nak_code(const cnet_t *ctx);
/* The meaning of a negative-reply code (0x7132: "address beyond the area
 * that the device supports"), or "" for a code not in the PLC's table. */
CNET_API const char *cnet_nak_meaning(int code);

/* --- Helpers --------------------------------------------------------------- */

/* "f32" -> CNET_F32; CNET_EINVAL for a name that is no type. */
CNET_API int cnet_type_from_name(const char *name);
/* Words one value of the type takes (str: 1, for two characters); CNET_EINVAL. */
CNET_API int cnet_type_words(int type);
/* CNET_F32 -> "f32"; NULL for a number that is no type. The library's types
 * are 0 up to the first number that gives NULL. */
CNET_API const char *cnet_type_name(int type);
/* CNET_AREA_WORDS, CNET_AREA_BITS or CNET_AREA_CONTACTS for a valid address, else CNET_EINVAL. */
CNET_API int cnet_address_kind(const char *address);
/* "1.0.0" */
CNET_API const char *cnet_version(void);
/* --- Checks for bindings ----------------------------------------------------
 * For a binding that checks its arguments before it calls (ctypes, say,
 * would cut a wider integer to an int on the way in): the same ranges and
 * words the calls themselves use. */

/* Checks a setting's value given as text, as the cnet tool reads its
 * options: a duration for the time-outs ("500ms", "1.5s", "1e3ms"; a bare
 * number is milliseconds), a whole number for the rest, of any size.
 * setting: "station", "response_timeout", "inter_byte_timeout",
 * "late_limit", "connect_timeout", "read_retries", "write_retries",
 * "reconnect_attempts", "baud", "data_bits", "stop_bits", "count" (of a
 * read or write). CNET_OK with the value the call takes in *value
 * (milliseconds for a duration; unless NULL), or CNET_EINVAL with the
 * reason in cnet_last_error_message(NULL) on this thread ("'4294967301' is
 * out of range for the station (0 to 31)"). */
CNET_API int cnet_check_setting(const char *setting, const char *text, int64_t *value);
/* The values an integer type takes (u16 i16 hex i32 u32 i64 bcd16 bcd32):
 * CNET_OK with *low and *high (each unless NULL), CNET_EINVAL for another
 * type. A write refuses a value outside as "<value> does not fit <type>
 * (<low> to <high>)". */
CNET_API int cnet_type_range(int type, int64_t *low, int64_t *high);

#ifdef __cplusplus
}
#endif

#endif /* CNET_H */
