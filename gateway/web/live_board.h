// What the page shows: the tag catalogue (the running map's tags), each
// tag's latest value, quality and time, its recent trend, and each link's
// health. Fed by the gateway's workers through the page's sink,
// read by the HTTP server's threads; every change is also handed to the
// event hub for the live streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/web/trend_ring.h"

namespace cnetweb {

class EventHub;

struct TagInfo {
    std::string name{};
    std::string link{};
    int station = 0;
    std::string address{};  // "D100"
    std::string type{};     // "u16", "f32", ... as in the map
    std::string unit{};
    bool writable = false;
    std::vector<std::string> choices{};  // an enumeration's names, in the order of their numbers

    bool operator==(const TagInfo &) const = default;
};

// A change of one tag: a new value, a new quality, or both.
struct TagUpdate {
    std::string name{};
    std::optional<nlohmann::json> value{};  // none: the quality changed alone
    std::string quality{};                  // "good", "stale", "bad"
    int64_t unixMs = 0;                   // when the value was read, or the quality changed
    std::string error{};                  // why it is bad
};

// A station as its link's worker last found it.
struct StationHealth {
    int station = 0;
    std::string state{};   // "unpolled", "answering", "failing"
    int64_t sinceMs = 0;   // failing since, ms since 1970
    std::string error{};   // the latest failure's reason, kept once it answers again
};

struct LinkHealth {
    std::string name{};
    bool up = false;
    int64_t downSinceMs = 0;  // 0: never down
    std::string error{};      // why it went down, kept once up again
    std::vector<StationHealth> stations{};
    uint64_t polls = 0;
    uint64_t failures = 0;
    uint64_t reconnects = 0;
    uint64_t resyncs = 0;    // resynchronising frames sent
    uint64_t responses = 0;  // answered frames, over which the times below run
    double responseMinMs = 0;
    double responseAvgMs = 0;
    double responseMaxMs = 0;
    uint64_t publishFailures = 0;  // publications a sink failed and skipped
};

struct BoardOptions {
    std::chrono::milliseconds trendWindow = std::chrono::minutes(10);
    std::size_t trendPoints = 1200;  // per tag; a fast tag keeps less than the window
    std::size_t maxStreams = 8;      // live streams open at once
    std::size_t maxQueuedEvents = 4096;  // per stream, before it is told to resync
};

class LiveBoard {
public:
    LiveBoard(std::string gatewayName, std::vector<TagInfo> tags, std::vector<std::string> links,
              BoardOptions options = {});
    ~LiveBoard();
    LiveBoard(const LiveBoard &) = delete;
    LiveBoard &operator=(const LiveBoard &) = delete;

    // Updates of tags outside the catalogue are ignored.
    void UpdateTag(const TagUpdate &update);
    void UpdateLink(const LinkHealth &health);
    // Good tags read again since, within their deadband (not published):
    // catalogue index and time of the latest reading. One "seen" event for
    // those that moved, so that the page's ages stay true.
    void UpdateReadTimes(const std::vector<std::pair<std::size_t, int64_t>> &times);

    // A reloaded map's catalogue and links, in its order. A tag `keepsTag`
    // names goes on with its value, quality and trend, a link `keepsLink`
    // names with its health; the rest start as new, and those of the old
    // map alone go. The streams are told with a "map" event, after which
    // every event is of the new catalogue.
    using Keeps = std::function<bool(const std::string &name)>;
    void TakeCatalogue(std::string gatewayName, std::vector<TagInfo> tags, std::vector<std::string> links,
                       const Keeps &keepsTag, const Keeps &keepsLink);

    bool Has(const std::string &tag) const;
    std::string GatewayName() const;
    // Where every change goes as it comes, for the live streams.
    EventHub &Hub() { return *hub_; }

    // The JSON documents of the API (see docs/gateway.md).
    nlohmann::json TagsDocument() const;
    nlohmann::json LinksDocument() const;
    // nullopt: no such tag.
    std::optional<nlohmann::json> TrendDocument(const std::string &name) const;

    static int64_t NowUnixMs();

private:
    struct TagState {
        nlohmann::json value;  // null until first read
        std::string quality = "unknown";
        int64_t unixMs = 0;
        std::string error;
        TrendRing trend;
    };
    static nlohmann::json TagJson(const TagInfo &info, const TagState &state);
    static nlohmann::json LinkJson(const LinkHealth &health);
    TagState NewState() const;
    // nullopt: not in the catalogue. Under the lock.
    std::optional<std::size_t> IndexOf(const std::string &name) const;

    BoardOptions options_;
    std::unique_ptr<EventHub> hub_;

    // The catalogue changes with a reload, while the server's threads read.
    mutable std::mutex mutex_;
    std::string gatewayName_{};
    std::vector<TagInfo> tags_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<TagState> states_;
    std::vector<LinkHealth> links_;  // in the map's order
};

}  // namespace cnetweb
