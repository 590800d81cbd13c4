// The operations the driver is measured on, each with its floor.
//
// A host's records are bound by a callback, and DllFun is taken from the
// built library with dlopen, exactly as a host does. Every operation has
//   Prepare()  sets the records; for decodes it also builds the request and
//              puts the reply in `image`; for builds it keeps the driver's
//              frames in `image`, for the memcpy floor;
//   Floor()    makes the same bytes the plain way (floor_codec.h), from the
//              same record fields.
// and three steps, one per timed iteration: DriverStep, MemcpyStep and
// FloorStep. Decodes work in place, so their driver and floor steps first
// land the reply in the buffer with memcpy, as the host's read would; the
// memcpy step of a decode is that landing alone.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cnetdrv.h"
#include "floor_codec.h"

namespace benchops {

namespace fc = floorcodec;

// ---------------------------------------------------------------- the host

struct HostRecords {
    alignas(64) uint8_t send[CNET_MAX_SEND_BYTES + 64];
    alignas(64) uint8_t receive[CNET_MAX_REPLY_BYTES + 64];
    alignas(64) uint8_t floorOut[CNET_MAX_SEND_BYTES + 64];  // the floors write here
    alignas(64) uint8_t image[CNET_MAX_SEND_BYTES + 64];     // frames or the reply, for memcpy
    size_t imageBytes = 0;
    uint16_t replyDataLength = 0;  // restored before each decode call
    DriverRequest request;
    BlockRecord block;
};

inline HostRecords host;
inline DllFunFn dllFun = nullptr;

inline void BindHostRecords(uint8_t **send, DriverRequest **request, uint8_t **receive, BlockRecord **block,
                            void **, void **, void **)
{
    *send = host.send;
    *request = &host.request;
    *receive = host.receive;
    *block = &host.block;
}

[[noreturn]] inline void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// The library named by CNETDRV_LIBRARY, or the one built beside the bench.
inline void LoadDriver()
{
    const char *path = std::getenv("CNETDRV_LIBRARY");
    if (path == nullptr) path = CNETDRV_PATH;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Fail(dlerror());
    dllFun = reinterpret_cast<DllFunFn>(dlsym(handle, "DllFun"));
    if (dllFun == nullptr) Fail("no DllFun in " + std::string(path));
}

inline int32_t CallDriver() { return dllFun(BindHostRecords); }

inline void Reset()
{
    std::memset(&host.request, 0, sizeof host.request);
    std::memset(&host.block, 0, sizeof host.block);
    host.imageBytes = 0;
}

inline void SetRequest(uint8_t mode, uint8_t device, int32_t address, uint16_t count)
{
    host.request.mode = mode;
    host.request.device = device;
    host.request.address = address;
    host.request.count = count;
    host.request.station = 1;
}

inline void SetBlock(uint16_t words, int32_t start)
{
    host.block.wordCount[0] = static_cast<uint8_t>(words >> 8);
    host.block.wordCount[1] = static_cast<uint8_t>(words);
    host.block.device = 'D';
    const auto s = static_cast<uint32_t>(start);
    for (int i = 0; i < 4; ++i) host.block.startAddress[i] = static_cast<uint8_t>(s >> (24 - 8 * i));
    for (int k = 0; k < 2 * words; ++k) host.block.data[k] = static_cast<uint8_t>(k * 37 + 11);
}

inline size_t FramesBytes()
{
    size_t bytes = 0;
    for (int i = 0; i < host.request.frameCount; ++i) bytes += host.request.sendLength[i];
    return bytes;
}

// After the records of a build are set: one driver call, whose frames (back
// to back from offset 0 in every build used here) become the memcpy image.
inline void KeepFrames(const char *what)
{
    if (CallDriver() != CNETDRV_RESULT_OK) Fail(std::string(what) + ": the driver refused the build");
    host.imageBytes = FramesBytes();
    std::memcpy(host.image, host.send, host.imageBytes);
}

// After the build of a read: the reply to decode as frame 1.
inline void KeepReply(const char *what, const std::string &reply)
{
    if (CallDriver() != CNETDRV_RESULT_OK) Fail(std::string(what) + ": the driver refused the build");
    std::memcpy(host.image, reply.data(), reply.size());
    host.imageBytes = reply.size();
    host.request.mode = MODE_DECODE;
    host.request.currentFrame = 1;
    host.replyDataLength = host.request.replyDataLength[0];
}

// ------------------------------------------------------------ operations

struct WordRead {
    static constexpr const char *kKey = "word_read";
    static constexpr const char *kTitle = "word read build (D100 x10)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'D', 100, 10);
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        return fc::ReadWords(p, r.station, 'D', static_cast<unsigned>(r.address), r.count);
    }
};

struct BitAreaRead {  // M bits 0-255: 32 bytes read as 16 words
    static constexpr const char *kKey = "bit_area_read";
    static constexpr const char *kTitle = "bit-area read build (M0 x32 bytes)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'M', 0, 32);
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        return fc::ReadWords(p, r.station, 'M', static_cast<unsigned>(r.address) / 16, (r.count + 1u) / 2);
    }
};

struct ContactRead {  // eight T contacts from T5
    static constexpr const char *kKey = "contact_read";
    static constexpr const char *kTitle = "eight-contact read build (T5)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'T', 5, 1);
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        return fc::ReadContacts(p, r.station, 'T', static_cast<unsigned>(r.address));
    }
};

struct BitWrite {  // set M37
    static constexpr const char *kKey = "bit_write";
    static constexpr const char *kTitle = "bit write build (M37 on)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_WRITE, 'M', 37, 1);
        host.request.bitValue = 1.0;
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        return fc::WriteBit(p, r.station, 'M', static_cast<unsigned>(r.address), r.bitValue == 1.0);
    }
};

struct WordWrite32 {  // 32 words to D100
    static constexpr const char *kKey = "word_write_32";
    static constexpr const char *kTitle = "32-word write build (D100)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_WRITE, 'D', 100, 32);
        for (int k = 0; k < 64; ++k) host.request.writeData[k] = static_cast<uint8_t>(k * 29 + 7);
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        return fc::WriteWords(p, r.station, 'D', static_cast<unsigned>(r.address), r.count, r.writeData);
    }
};

struct BlockRead320 {  // D0-D319 in 20 frames
    static constexpr const char *kKey = "block_read_320";
    static constexpr const char *kTitle = "320-word block read build (D0)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_BLOCK_READ, 'D', 0, 320);
        host.block.device = 'D';
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const DriverRequest &r = host.request;
        const unsigned words = r.count;
        const auto start = static_cast<unsigned>(r.address);
        for (unsigned done = 0; done < words; done += 16)
            p = fc::ReadWords(p, r.station, 'D', start + done, std::min(16u, words - done));
        return p;
    }
};

struct BlockWrite1600 {  // D0-D1599 in 100 frames
    static constexpr const char *kKey = "block_write_1600";
    static constexpr const char *kTitle = "1600-word block write build (D0)";
    static constexpr bool kDecode = false;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_BLOCK_WRITE, 'D', 0, 0);
        SetBlock(1600, 0);
        KeepFrames(kKey);
    }
    static uint8_t *Floor(uint8_t *p)
    {
        const BlockRecord &b = host.block;
        const unsigned words = static_cast<unsigned>(b.wordCount[0] << 8 | b.wordCount[1]);
        const unsigned start = static_cast<unsigned>(b.startAddress[0]) << 24 |
                               static_cast<unsigned>(b.startAddress[1]) << 16 |
                               static_cast<unsigned>(b.startAddress[2]) << 8 | b.startAddress[3];
        for (unsigned done = 0; done < words; done += 16)
            p = fc::WriteWords(p, host.request.station, 'D', start + done, std::min(16u, words - done),
                               b.data + 2 * done);
        return p;
    }
};

inline std::string SixteenWordsText()
{
    std::string text;
    char word[5];
    for (int j = 0; j < 16; ++j) {
        std::snprintf(word, sizeof word, "%04X", (j * 0x1357 + 0x0A0B) & 0xFFFF);
        text += word;
    }
    return text;
}

struct DecodeWords16 {  // the 75-byte reply to a read of 16 D words
    static constexpr const char *kKey = "decode_words_16";
    static constexpr const char *kTitle = "decode of a 16-word reply (75 bytes)";
    static constexpr bool kDecode = true;
    static constexpr size_t kDecodedBytes = 32;
    static constexpr int32_t kResult = CNETDRV_RESULT_OK;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'D', 100, 16);
        KeepReply(kKey, "\x06" "01RSB0120" + SixteenWordsText() + "\x03");
    }
    static int32_t Floor(uint8_t *buffer)
    {
        fc::DecodeWords(buffer, buffer + 10, 16);
        return CNETDRV_RESULT_OK;
    }
};

struct DecodeContacts {  // the 41-byte reply to eight contacts
    static constexpr const char *kKey = "decode_contacts";
    static constexpr const char *kTitle = "decode of a contact reply (41 bytes)";
    static constexpr bool kDecode = true;
    static constexpr size_t kDecodedBytes = 1;
    static constexpr int32_t kResult = CNETDRV_RESULT_OK;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'T', 5, 1);
        // Eight blocks of size(2) value(2): each value's last digit is the
        // first character of a four-character group from offset 11.
        KeepReply(kKey, "\x06" "01RSS08" "0201" "0200" "0201" "0201" "0200" "0200" "0200" "0201" "\x03");
    }
    static int32_t Floor(uint8_t *buffer)
    {
        buffer[0] = fc::DecodeContacts(buffer + 11);
        return CNETDRV_RESULT_OK;
    }
};

struct RejectNegative {  // a NAK with error code 7132 to a word read
    static constexpr const char *kKey = "reject_negative";
    static constexpr const char *kTitle = "rejected negative reply (11 bytes)";
    static constexpr bool kDecode = true;
    static constexpr size_t kDecodedBytes = 0;
    static constexpr int32_t kResult = CNETDRV_RESULT_NEGATIVE_REPLY;
    static void Prepare()
    {
        Reset();
        SetRequest(MODE_READ, 'D', 100, 10);
        KeepReply(kKey, "\x15" "01RSB" "7132" "\x03");
    }
    static int32_t Floor(uint8_t *buffer)
    {
        if (buffer[0] != fc::kNak) return CNETDRV_RESULT_OK;
        host.request.replyValid = 0;
        return CNETDRV_RESULT_NEGATIVE_REPLY;
    }
};

// ------------------------------------------------------------ one iteration

template <class Op>
inline int32_t DriverStep()
{
    if constexpr (Op::kDecode) {
        std::memcpy(host.receive, host.image, host.imageBytes);
        host.request.replyDataLength[0] = host.replyDataLength;
    }
    return CallDriver();
}

template <class Op>
inline uintptr_t FloorStep()
{
    if constexpr (Op::kDecode) {
        std::memcpy(host.floorOut, host.image, host.imageBytes);
        return static_cast<uintptr_t>(Op::Floor(host.floorOut));
    } else {
        return reinterpret_cast<uintptr_t>(Op::Floor(host.floorOut));
    }
}

template <class Op>
inline void MemcpyStep()
{
    std::memcpy(host.floorOut, host.image, host.imageBytes);
}

// A mode the driver does not serve: the callback, the binding and the
// dispatch, and no work; the fixed cost of every call.
inline void PrepareCallOnly()
{
    Reset();
    SetRequest(9, 'D', 0, 0);
}

// The floor of that fixed cost: the least any entry point with this
// interface does. Called through a pointer, it calls the callback with the
// addresses of seven slots and reads the mode of the request bound.
struct InterfaceSlots {
    uint8_t *sendBuffer;
    DriverRequest *request;
    uint8_t *receiveBuffer;
    BlockRecord *blockRecord;
    void *spare[3];
};
inline InterfaceSlots interfaceSlots;

[[gnu::noinline]] inline int32_t InterfaceFloorEntry(BindBuffersFn bind)
{
    InterfaceSlots &s = interfaceSlots;
    bind(&s.sendBuffer, &s.request, &s.receiveBuffer, &s.blockRecord, &s.spare[0], &s.spare[1], &s.spare[2]);
    if (s.request == nullptr) return CNETDRV_RESULT_UNBOUND;
    return s.request->mode == 9 ? CNETDRV_RESULT_OK : CNETDRV_RESULT_OK + 1;
}
inline DllFunFn volatile interfaceFloor = InterfaceFloorEntry;

inline int32_t CallInterfaceFloor() { return interfaceFloor(BindHostRecords); }

// -------------------------------------- the floors make the same bytes

template <class Op>
inline void Check()
{
    Op::Prepare();
    const std::string key = Op::kKey;
    if constexpr (Op::kDecode) {
        const int32_t result = DriverStep<Op>();
        const auto floorResult = static_cast<int32_t>(FloorStep<Op>());
        if (result != Op::kResult || floorResult != Op::kResult) Fail(key + ": unexpected result");
        if (std::memcmp(host.floorOut, host.receive, Op::kDecodedBytes) != 0)
            Fail(key + ": the floor's bytes differ from the driver's");
        if (Op::kDecodedBytes == 0 && std::memcmp(host.receive, host.image, host.imageBytes) != 0)
            Fail(key + ": the rejected reply was touched");
    } else {
        const auto end = reinterpret_cast<uint8_t *>(FloorStep<Op>());
        if (static_cast<size_t>(end - host.floorOut) != host.imageBytes ||
            std::memcmp(host.floorOut, host.image, host.imageBytes) != 0)
            Fail(key + ": the floor's bytes differ from the driver's");
    }
}

// Calls F<Op>() for every operation, in the order of the report.
template <template <class> class F>
inline void ForEachOperation()
{
    F<WordRead>{}();
    F<BitAreaRead>{}();
    F<ContactRead>{}();
    F<BitWrite>{}();
    F<WordWrite32>{}();
    F<BlockRead320>{}();
    F<BlockWrite1600>{}();
    F<DecodeWords16>{}();
    F<DecodeContacts>{}();
    F<RejectNegative>{}();
}

template <class Op>
struct CheckOne {
    void operator()() const { Check<Op>(); }
};

inline void CheckFloors() { ForEachOperation<CheckOne>(); }

}  // namespace benchops
