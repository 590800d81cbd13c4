/*
 * Joins a gateway and the web page in both directions. Publications go out through BoardSink,
 * which turns tag states and link counters into the live board's records; page writes come in from
 * the web server and go to the gateway's write path as JSON text. TakeMap points both directions
 * at another gateway while the board, sink and server stay the same objects. The store and the
 * write path are borrowed through plain pointers, so a gateway must outlive its use here.
 */
#include "gateway/web/gateway_page.h"

#include <chrono>
#include <string>

#include "gateway/gateway.h"
#include "gateway/json_text.h"
#include "gateway/publication_sink.h"
#include "host/typed_value.h"

namespace cnetweb {
namespace {

int64_t UnixMs(cnetgw::WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Keeps the fraction: 1500 microseconds give 1.5, where a cast to whole milliseconds would give 1.
double Ms(std::chrono::microseconds t) { return static_cast<double>(t.count()) / 1000.0; }

std::string AddressOf(const cnetgw::TagConfig &tag)
{
    // Letter D, number 100 and bit 3 give "D100.3"; without a bit, "D100".
    return tag.letter + std::to_string(tag.number) + (tag.bit ? "." + std::to_string(*tag.bit) : "");
}

std::string TypeOf(const cnetgw::TagConfig &tag)
{
    return tag.Boolean() ? "bool" : std::string(cnethost::ValueTypeName(tag.format.type));
}

std::vector<std::string> LinkNames(const cnetgw::GatewayConfig &config)
{
    std::vector<std::string> links;
    for (const cnetgw::LinkConfig &link : config.links) links.push_back(link.name);
    return links;
}

}  // namespace

// The gateway's publications, as the board keeps them.
class GatewayPage::BoardSink : public cnetgw::PublicationSink {
public:
    std::string_view Name() const override { return "page"; }
    BoardSink(std::shared_ptr<LiveBoard> board, const cnetgw::TagStore &store) : board_(std::move(board)), store_(&store) {}

    // The next gateway's store, while no gateway's threads run: the old
    // one's have ended, the new one's start after.
    void TakeStore(const cnetgw::TagStore &store) { store_ = &store; }

    // Once a second: the times of readings that were not published.
    void Tick() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextSeen_) return;
        // Counted from now and not from the last due time, so a late tick is not followed by a
        // burst of them.
        nextSeen_ = now + std::chrono::seconds(1);
        std::vector<std::pair<std::size_t, int64_t>> times;
        for (const auto &[tag, state] : store_->Known()) {
            // Tags of any other quality are left out, so no newer reading time is passed on for
            // them.
            if (state.quality == cnetgw::Quality::Good) times.emplace_back(tag, UnixMs(state.time));
        }
        board_->UpdateReadTimes(times);
    }

    void PublishTag(const cnetgw::TagConfig &tag, const cnetgw::TagState &state) override
    {
        board_->UpdateTag({.name = tag.name,
                          .value = state.value,
                          .quality = cnetgw::QualityName(state.quality),
                          .unixMs = UnixMs(state.time),
                          .error = state.error});
    }

    void PublishLinkCounters(const cnetgw::LinkConfig &link, const cnetgw::LinkCounters &counters) override
    {
        // A downSince still at its default goes out as 0, as does the sinceMs of a station that is
        // not failing: 0 stands for no time.
        LinkHealth health{.name = link.name,
                          .up = counters.linkUp,
                          .downSinceMs = counters.downSince == cnetgw::WallTime{} ? 0 : UnixMs(counters.downSince),
                          .error = counters.linkError,
                          .stations = {},
                          .polls = counters.polls,
                          .failures = counters.failures,
                          .reconnects = counters.reconnects,
                          .resyncs = counters.resyncs,
                          .responses = counters.responses,
                          .publishFailures = counters.publishFailures};
        for (const cnetgw::StationCounters &station : counters.stations)
            health.stations.push_back(
                {.station = station.station,
                 .state = cnetgw::StationStateName(station.state),
                 .sinceMs = station.state == cnetgw::StationCounters::State::Failing ? UnixMs(station.since) : 0,
                 .error = station.lastError});
        // Guards the division: without a response the three times keep their defaults. A total of
        // 6000 microseconds over 4 responses gives 6.0 / 4 = 1.5 ms.
        if (counters.responses > 0) {
            health.responseMinMs = Ms(counters.responseMin);
            health.responseAvgMs = Ms(counters.responseTotal) / static_cast<double>(counters.responses);
            health.responseMaxMs = Ms(counters.responseMax);
        }
        board_->UpdateLink(health);
    }

private:
    std::shared_ptr<LiveBoard> board_;
    // A pointer and not a reference, so that TakeStore can point it at another store.
    const cnetgw::TagStore *store_;
    std::chrono::steady_clock::time_point nextSeen_{};  // Tick comes from one thread only
};

std::vector<TagInfo> CatalogueOf(const cnetgw::GatewayConfig &config)
{
    std::vector<TagInfo> tags;
    for (const cnetgw::TagConfig &tag : config.tags) {
        std::vector<std::string> choices;
        // Only the names are passed on, not their numbers; a tag without values gets an empty
        // list.
        for (const auto &[number, name] : tag.values) choices.push_back(name);
        tags.push_back({.name = tag.name,
                        .link = tag.link,
                        .station = tag.station,
                        .address = AddressOf(tag),
                        .type = TypeOf(tag),
                        .unit = tag.unit,
                        .writable = tag.writable,
                        .choices = std::move(choices)});
    }
    return tags;
}

GatewayPage::GatewayPage(cnetgw::Gateway &gateway, WebOptions options) : writes_(&gateway.Writes())
{
    const cnetgw::GatewayConfig &config = gateway.Config();
    board_ = std::make_shared<LiveBoard>(config.name, CatalogueOf(config), LinkNames(config));
    sink_ = std::make_shared<BoardSink>(board_, gateway.Store());
    // Made last, since it takes the board by reference and its handler uses writes_ through
    // `this`. The handler may run on the server's threads, so all it touches must last until the
    // server has stopped.
    server_ = std::make_unique<WebServer>(
        std::move(options), *board_,
        [this](const std::string &tag, const nlohmann::json &value, const WriteAsker &asker, WriteCompletion done) {
            Write(tag, value, asker, std::move(done));
        });
}

std::shared_ptr<cnetgw::PublicationSink> GatewayPage::Sink() const { return sink_; }

// A page write is a write request like an MQTT /set message: the value as
// a JSON request, through the same checks, conversion and worker. During a
// reload the stopped gateway's path answers it "not written"; after it, the
// new one takes it.
void GatewayPage::Write(const std::string &tag, const nlohmann::json &value, const WriteAsker &asker,
                        WriteCompletion done)
{
    std::lock_guard lock(writesMutex_);
    // Submit runs with the mutex held, so page writes enter one at a time. A completion called
    // from within Submit must not write through the page again, as that would lock the same mutex
    // twice.
    writes_->Submit(tag, cnetgw::JsonText(nlohmann::json{{"value", value}}), std::move(done),
                    {.surface = "page", .user = asker.user, .address = asker.address});
}

bool GatewayPage::TakeMap(cnetgw::Gateway &next, const cnetgw::MapChange &change)
{
    const cnetgw::GatewayConfig &config = next.Config();
    {
        // The lock covers the pointer alone, so page writes do not wait while the catalogue is
        // built. Once it is released, no page write is still inside the old path's Submit.
        std::lock_guard lock(writesMutex_);
        writes_ = &next.Writes();
    }
    sink_->TakeStore(next.Store());
    // Both predicates refer to the caller's `change`, so they are good for the length of this call
    // and must not be kept.
    board_->TakeCatalogue(
        config.name, CatalogueOf(config), LinkNames(config), [&](const std::string &tag) { return change.KeepsTag(tag); },
        [&](const std::string &link) { return change.KeepsLink(link); });
    return true;
}

// Stopped before any member is destroyed, because the write handler uses the mutex and writes_,
// and the server refers to the board.
GatewayPage::~GatewayPage() { server_->Stop(); }

}  // namespace cnetweb
