// The page hooked into a running gateway: a catalogue of the map's tags,
// a publication sink that feeds the live board, the page's writes bound to
// the gateway's write path (the one that MQTT's /set topics use), and the
// HTTP server. Made after the gateway and before it starts; stopped after.
// A reload hands it the next gateway: the server, its signed-in sessions
// and its open event streams go on over the new map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/web/live_board.h"
#include "gateway/web/web_server.h"

namespace cnetgw {
class Gateway;
class PublicationSink;
class WritePath;
struct MapChange;
struct GatewayConfig;
}  // namespace cnetgw

namespace cnetweb {

// The map's tags as the page lists them, in the map's order.
std::vector<TagInfo> CatalogueOf(const cnetgw::GatewayConfig &config);

class GatewayPage {
public:
    GatewayPage(cnetgw::Gateway &gateway, WebOptions options);
    ~GatewayPage();

    // For Gateway::AddSink, before the gateway starts.
    std::shared_ptr<cnetgw::PublicationSink> Sink() const;
    // Listens; returns the port. std::runtime_error when it cannot.
    uint16_t Start() { return server_->Start(); }
    void Stop() { server_->Stop(); }
    // A reloaded map taken in place, the server and its clients kept: the
    // catalogue, the board and the writes from here on are `next`'s, which
    // outlives the page or the next TakeMap. Called before `next` starts.
    // False, and nothing changed, when the page cannot go on with it: the
    // caller stops it and makes a new one. (The page's settings are its
    // command line's, which a reload does not change: it always goes on.)
    bool TakeMap(cnetgw::Gateway &next, const cnetgw::MapChange &change);

private:
    class BoardSink;
    void Write(const std::string &tag, const nlohmann::json &value, const WriteAsker &asker, WriteCompletion done);

    std::shared_ptr<LiveBoard> board_;  // shared with the sink, which the gateway holds
    std::shared_ptr<BoardSink> sink_;
    // The running gateway's; held while a write is handed to it, so that a
    // reload's swap waits for it and the old path is never used after.
    std::mutex writesMutex_;
    cnetgw::WritePath *writes_;
    std::unique_ptr<WebServer> server_;
};

}  // namespace cnetweb
