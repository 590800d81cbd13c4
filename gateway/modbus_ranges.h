// Transparent ranges ([[modbus.range]]): holding registers that are PLC
// words as they are, for clients that have no tag list. A read goes to the
// PLC on demand, through the link's worker ahead of its next poll (the
// host splits it into frames as any read); with max_age, words read within
// that age are served again without asking the PLC. A write goes through
// the write path (logged, once, answered when the PLC has answered) and
// makes the cached words it wrote old.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "gateway/config.h"
#include "gateway/modbus_requests.h"
#include "gateway/tag_store.h"
#include "gateway/write_path.h"

namespace cnetgw {

class ModbusRanges {
public:
    using Dispatch = std::function<void(size_t link, WriteJob job)>;

    ModbusRanges(const GatewayConfig &config, WritePath &writes, Dispatch dispatch);

    void Read(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done);
    void Write(size_t range, int32_t offset, std::vector<uint16_t> words, const WriteOrigin &origin,
               ModbusBackend::Done done);

private:
    struct Cache {
        std::vector<uint16_t> words;
        std::vector<SteadyTime> readAt;  // SteadyTime{}: never, or written since
    };
    bool FromCache(size_t range, int32_t offset, int32_t count, std::vector<uint16_t> &words);
    void Keep(size_t range, int32_t offset, const std::vector<uint16_t> &words, SteadyTime at);

    const GatewayConfig &config_;
    WritePath &writes_;
    Dispatch dispatch_;
    std::mutex mutex_;
    std::vector<Cache> caches_;
};

}  // namespace cnetgw
