// The gateway as a Modbus TCP server (gateway/modbus_requests.h for what
// it answers). One thread: it accepts clients from the allowed addresses up
// to max_connections, cuts their requests from the stream, answers each
// connection's requests in order (a write's answer waits for the PLC;
// requests that come meanwhile wait, up to max_queued, and further ones are
// answered 0x06, busy) and closes a connection whose request is not
// complete within request_timeout or whose bytes are not Modbus TCP.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "gateway/modbus_layout.h"
#include "gateway/modbus_ranges.h"
#include "gateway/modbus_requests.h"
#include "gateway/tag_store.h"
#include "gateway/write_path.h"

typedef struct _modbus modbus_t;

namespace cnetgw {

class ModbusServer {
public:
    // `backend` carries out writes and range reads; it outlives the server.
    ModbusServer(const GatewayConfig &config, const TagStore &store, ModbusBackend &backend);
    ~ModbusServer();

    // Binds the listen address and starts the thread; the port listened on
    // (the one the kernel chose for port 0). std::runtime_error when it
    // cannot listen.
    int Start();
    // Closes every connection; answers still due from the PLC are dropped
    // (the writes themselves are done and logged as ever).
    void Stop();
    // A reloaded map taken in place, the listener and the connections kept:
    // requests from here on are answered from `next`'s layout, `store` and
    // `backend`, which outlive the server or the next TakeMap; replies still
    // due from the backend before are sent as ever. The new allow list
    // closes the connections it no longer allows; max_connections,
    // max_queued and request_timeout hold from here on (connections beyond
    // a lowered max_connections stay). Returns once the server's thread has
    // let go of the map before. False, and nothing changed, when the listen
    // address changed (or [modbus] is gone): the caller stops the server
    // and starts anew.
    bool TakeMap(const GatewayConfig &next, const TagStore &store, ModbusBackend &backend);

private:
    struct Connection;
    struct Inbox;
    struct Map;

    void Run();
    void Accept();
    void Receive(Connection &c);
    void Send(Connection &c);
    void Serve(Connection &c);
    void TakeReplies();
    void TakeNextMap();
    void Close(int id);
    int PollTimeout() const;

    const std::string host_, port_;  // listened on for the server's whole life
    std::unique_ptr<Map> map_;       // the server thread's while it runs
    std::mutex handoffMutex_;
    std::condition_variable handedOff_;
    std::unique_ptr<Map> nextMap_;   // from TakeMap to the server thread
    modbus_t *context_ = nullptr;
    int listener_ = -1;
    std::shared_ptr<Inbox> inbox_;
    std::map<int, std::unique_ptr<Connection>> connections_;  // by id
    int nextId_ = 1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The backend over the gateway's write path and its ranges, saying on
// standard error each write that did not succeed, with the client's address.
class WritePathBackend : public ModbusBackend {
public:
    WritePathBackend(const GatewayConfig &config, WritePath &writes, ModbusRanges &ranges)
        : config_(config), writes_(writes), ranges_(ranges)
    {
    }
    void WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &origin, Done done) override;
    void WriteBit(size_t tag, bool bit, const WriteOrigin &origin, Done done) override;
    void ReadRange(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done) override;
    void WriteRange(size_t range, int32_t offset, std::vector<uint16_t> words, const WriteOrigin &origin,
                    Done done) override;
    void Refused(const std::string &what, const WriteOrigin &origin, const std::string &why) override;

private:
    Done Logged(const std::string &what, const WriteOrigin &origin, Done done) const;

    const GatewayConfig &config_;
    WritePath &writes_;
    ModbusRanges &ranges_;
};

}  // namespace cnetgw
