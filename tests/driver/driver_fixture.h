// Loads the built driver library and binds one set of host records to it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cnetdrv.h"
#include "support/binding.h"

namespace drivertest {

using testing_support::BindRecords;
using testing_support::boundRecords;
using testing_support::HostRecords;

inline DllFunFn LoadDllFun()
{
    static DllFunFn fn = [] {
        void *handle = dlopen(CNETDRV_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(dlerror());
        return reinterpret_cast<DllFunFn>(dlsym(handle, "DllFun"));
    }();
    return fn;
}

// Records filled with a recognisable pattern, so that a test can tell which
// bytes the driver wrote.
class DriverTest : public ::testing::Test {
protected:
    static constexpr uint8_t kFill = 0xA5;

    void SetUp() override
    {
        std::memset(&request, kFill, sizeof request);
        std::memset(&block, kFill, sizeof block);
        send.assign(CNET_MAX_SEND_BYTES + 64, kFill);  // room to see an overrun
        receive.assign(CNET_MAX_REPLY_BYTES, kFill);
        records = {send.data(), &request, receive.data(), &block, 0};
        boundRecords = &records;
    }

    int32_t Call() { return LoadDllFun()(BindRecords); }

    // A build call: the host fills these fields, the driver the rest.
    int32_t Build(uint8_t mode, uint8_t device, int32_t address, uint16_t count, uint8_t station = 1)
    {
        request.mode = mode;
        request.device = device;
        request.address = address;
        request.count = count;
        request.station = station;
        return Call();
    }

    // A decode call of frame `frame` with `reply` at the start of the receive buffer.
    int32_t Decode(int frame, const std::string &reply)
    {
        std::memcpy(receive.data(), reply.data(), reply.size());
        request.currentFrame = static_cast<uint8_t>(frame);
        request.mode = MODE_DECODE;
        return Call();
    }

    std::string Frame(int index) const
    {
        const auto *p = send.data() + request.sendOffset[index];
        return std::string(p, p + request.sendLength[index]);
    }

    void SetBlock(uint16_t words, int32_t start, uint8_t device = 'D')
    {
        block.wordCount[0] = static_cast<uint8_t>(words >> 8);
        block.wordCount[1] = static_cast<uint8_t>(words);
        block.device = device;
        const auto s = static_cast<uint32_t>(start);
        block.startAddress[0] = static_cast<uint8_t>(s >> 24);
        block.startAddress[1] = static_cast<uint8_t>(s >> 16);
        block.startAddress[2] = static_cast<uint8_t>(s >> 8);
        block.startAddress[3] = static_cast<uint8_t>(s);
    }

    DriverRequest request{};
    BlockRecord block{};
    std::vector<uint8_t> send;
    std::vector<uint8_t> receive;
    HostRecords records;
};

// Frame text with control bytes spelled out, for readable expectations.
inline std::string Cnet(const std::string &body)
{
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.compare(i, 5, "<ENQ>") == 0) { out += '\x05'; i += 4; }
        else if (body.compare(i, 5, "<EOT>") == 0) { out += '\x04'; i += 4; }
        else if (body.compare(i, 5, "<ACK>") == 0) { out += '\x06'; i += 4; }
        else if (body.compare(i, 5, "<NAK>") == 0) { out += '\x15'; i += 4; }
        else if (body.compare(i, 5, "<ETX>") == 0) { out += '\x03'; i += 4; }
        else out += body[i];
    }
    return out;
}

}  // namespace drivertest
