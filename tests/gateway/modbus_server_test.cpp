// The Modbus server on a loopback port with libmodbus as its client: a
// reloaded map taken in place, the client's connection kept, a write
// answered by the backend before the reload after it.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <modbus/modbus.h>
#include <mutex>
#include <thread>

#include "gateway/config_loader.h"
#include "gateway/modbus_server.h"

namespace cnetgw {
namespace {

const std::string kLink = R"([[link]]
name = "l1"
sim = true
)";

// setpoint at hr:10 and old at hr:11; after the reload setpoint is at
// hr:20, old is gone and fresh is at hr:30.
const std::string kBefore = R"([modbus]
listen = "127.0.0.1:0"
writes = true
)" + kLink + R"([[tag]]
name = "setpoint"
address = "D10"
type = "i16"
writable = true
modbus = "hr:10"
[[tag]]
name = "old"
address = "D11"
type = "i16"
modbus = "hr:11"
)";

const std::string kAfter = R"([modbus]
listen = "127.0.0.1:0"
writes = true
)" + kLink + R"([[tag]]
name = "fresh"
address = "D12"
type = "i16"
modbus = "hr:30"
[[tag]]
name = "setpoint"
address = "D10"
type = "i16"
writable = true
modbus = "hr:20"
)";

// `text` with its first `from` made `to`.
std::string Edited(std::string text, const std::string &from, const std::string &to)
{
    return text.replace(text.find(from), from.size(), to);
}

// Writes are held until the test answers them, from its own thread.
class HeldBackend : public ModbusBackend {
public:
    void WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &, Done done) override
    {
        std::lock_guard lock(mutex_);
        written_.push_back({tag, std::move(words)});
        held_.push_back(std::move(done));
        arrived_.notify_all();
    }
    void WriteBit(size_t tag, bool bit, const WriteOrigin &origin, Done done) override
    {
        WriteWords(tag, {static_cast<uint16_t>(bit)}, origin, std::move(done));
    }
    void ReadRange(size_t, int32_t, int32_t, std::function<void(RangeWords)> done) override
    {
        done({{}, modbus_exception::kTargetFailed});
    }
    void WriteRange(size_t, int32_t, std::vector<uint16_t>, const WriteOrigin &, Done done) override
    {
        done({{"result", "error"}});
    }
    void Refused(const std::string &, const WriteOrigin &, const std::string &) override {}

    // Waits (up to 10 s) for a write to be held.
    bool AwaitWrite()
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); });
    }
    void AnswerAll(const Json &result)
    {
        std::vector<Done> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (Done &done : held) done(result);
    }
    std::vector<std::pair<size_t, std::vector<uint16_t>>> Written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<size_t, std::vector<uint16_t>>> written_;
    std::vector<Done> held_;
};

// One map's world: the map, its store with a value for every tag (100 +
// the tag's index), its backend.
struct World {
    explicit World(const std::string &text) : config(ParseConfig(text, "map.toml")), store(config, {})
    {
        for (size_t t = 0; t < config.tags.size(); ++t) {
            const auto words = std::vector<uint16_t>{static_cast<uint16_t>(100 + t)};
            store.Reading(t, DecodeTagWords(config.tags[t], words), {}, std::chrono::steady_clock::now());
        }
    }
    GatewayConfig config;
    TagStore store;
    HeldBackend backend;
};

class Client {
public:
    explicit Client(int port) : context_(modbus_new_tcp("127.0.0.1", port))
    {
        modbus_set_slave(context_, 1);
        modbus_set_response_timeout(context_, 10, 0);
        connected_ = modbus_connect(context_) == 0;
    }
    ~Client()
    {
        modbus_close(context_);
        modbus_free(context_);
    }
    bool Connected() const { return connected_; }
    // The register's word; or -errno (EMBXILADD and so on) when refused, -1
    // for no answer or a closed connection.
    int Read(int address)
    {
        uint16_t word = 0;
        if (modbus_read_registers(context_, address, 1, &word) == 1) return word;
        return errno > MODBUS_ENOBASE ? -errno : -1;
    }
    bool Write(int address, uint16_t word) { return modbus_write_register(context_, address, word) == 1; }

private:
    modbus_t *context_;
    bool connected_ = false;
};

TEST(ModbusServerReload, KeepsTheConnectionServesTheNewLayoutAndSendsTheAnswerStillDue)
{
    World before(kBefore), after(kAfter);
    ModbusServer server(before.config, before.store, before.backend);
    Client client(server.Start());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Read(10), 100);

    // A write waits for its PLC while the map is taken; its answer comes
    // from the backend before, after the swap, on the same connection.
    bool written = false;
    std::thread writer([&] { written = client.Write(10, 77); });
    EXPECT_TRUE(before.backend.AwaitWrite());
    EXPECT_TRUE(server.TakeMap(after.config, after.store, after.backend));
    before.backend.AnswerAll({{"result", "ok"}});
    writer.join();
    EXPECT_TRUE(written);
    const std::vector<std::pair<size_t, std::vector<uint16_t>>> once{{0, {77}}};
    EXPECT_EQ(before.backend.Written(), once);

    EXPECT_EQ(client.Read(20), 101);  // setpoint, from the new store
    EXPECT_EQ(client.Read(30), 100);  // fresh
    EXPECT_EQ(client.Read(10), -EMBXILADD);
    EXPECT_EQ(client.Read(11), -EMBXILADD);
    // Writes go to the new backend, by the new map's tag index.
    std::thread again([&] { written = client.Write(20, 5); });
    EXPECT_TRUE(after.backend.AwaitWrite());
    after.backend.AnswerAll({{"result", "ok"}});
    again.join();
    EXPECT_TRUE(written);
    const std::vector<std::pair<size_t, std::vector<uint16_t>>> there{{1, {5}}};
    EXPECT_EQ(after.backend.Written(), there);
    EXPECT_EQ(before.backend.Written(), once);
}

TEST(ModbusServerReload, RefusesAnotherListenAddressAndGoesOnWithTheOldMap)
{
    World before(kBefore);
    ModbusServer server(before.config, before.store, before.backend);
    Client client(server.Start());
    ASSERT_TRUE(client.Connected());
    const std::string cases[] = {
        Edited(kAfter, "127.0.0.1:0", "127.0.0.1:1502"),
        Edited(kAfter, "127.0.0.1:0", "[::1]:0"),
        kLink + "[[tag]]\nname = \"setpoint\"\naddress = \"D10\"\n",  // no [modbus]
    };
    for (const std::string &text : cases) {
        World after(text);
        EXPECT_FALSE(server.TakeMap(after.config, after.store, after.backend)) << text;
        EXPECT_EQ(client.Read(10), 100) << text;
        EXPECT_EQ(client.Read(20), -EMBXILADD) << text;
    }
}

TEST(ModbusServerReload, TheNewAllowListClosesStrangersAndMaxConnectionsHoldsForNewClients)
{
    // Each map outlives the server, as the gateway keeps it.
    World before(kBefore);
    World one(Edited(kBefore, "writes = true\n", "writes = true\nmax_connections = 1\n"));
    World strangers(Edited(kBefore, "writes = true\n", "writes = true\nallow = [\"10.0.0.0/8\"]\n"));
    ModbusServer server(before.config, before.store, before.backend);
    const int port = server.Start();
    Client first(port), second(port);
    ASSERT_TRUE(first.Connected() && second.Connected());
    ASSERT_EQ(first.Read(10), 100);
    ASSERT_EQ(second.Read(10), 100);

    ASSERT_TRUE(server.TakeMap(one.config, one.store, one.backend));
    EXPECT_EQ(first.Read(10), 100);
    EXPECT_EQ(second.Read(10), 100);
    Client third(port);  // accepted by the kernel, closed by the server
    EXPECT_EQ(third.Read(10), -1);

    ASSERT_TRUE(server.TakeMap(strangers.config, strangers.store, strangers.backend));
    EXPECT_EQ(first.Read(10), -1);
    EXPECT_EQ(second.Read(10), -1);
}

}  // namespace
}  // namespace cnetgw
