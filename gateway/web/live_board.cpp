/*
 * Holds the latest state of tags and links in memory, applies updates to it, publishes the changes
 * to the event hub and builds the JSON documents from it. tags_ and states_ run in parallel and
 * index_ maps a name to their common position, so the three must change together under mutex_. The
 * updating methods publish while they still hold that mutex, which is not recursive, so nothing
 * that runs inside Publish may call a locking method of the board.
 */
#include "gateway/web/live_board.h"

#include <algorithm>
#include <cmath>

#include "gateway/json_text.h"
#include "gateway/web/event_hub.h"

namespace cnetweb {
namespace {

// The number a chart can draw for a value, if it is one.
std::optional<double> Plottable(const nlohmann::json &value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double v = value.get<double>();
        // NaN and the infinities fall through to nullopt, as do strings, null, arrays and objects:
        // such a value can be shown but adds no point to a trend.
        if (std::isfinite(v)) return v;
    }
    return std::nullopt;
}

}  // namespace

LiveBoard::LiveBoard(std::string gatewayName, std::vector<TagInfo> tags, std::vector<std::string> links,
                     BoardOptions options)
    : options_(options),
      hub_(std::make_unique<EventHub>(options.maxStreams, options.maxQueuedEvents)),
      gatewayName_(std::move(gatewayName)),
      tags_(std::move(tags))
{
    states_.reserve(tags_.size());
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        // The position i must be the same in tags_ and states_, so a state is pushed for every
        // tag, in the same order.
        index_.emplace(tags_[i].name, i);
        states_.push_back(NewState());
    }
    for (std::string &link : links) links_.push_back({.name = std::move(link)});
}

// Defined here because the unique_ptr's deleter needs the complete EventHub, which the header only
// declares.
LiveBoard::~LiveBoard() = default;

int64_t LiveBoard::NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LiveBoard::TagState LiveBoard::NewState() const
{
    return TagState{.value = nullptr, .quality = "unknown", .unixMs = 0, .error = {}, .trend = TrendRing(options_.trendPoints)};
}

std::optional<std::size_t> LiveBoard::IndexOf(const std::string &name) const
{
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

bool LiveBoard::Has(const std::string &tag) const
{
    std::lock_guard lock(mutex_);
    return IndexOf(tag).has_value();
}

std::string LiveBoard::GatewayName() const
{
    std::lock_guard lock(mutex_);
    return gatewayName_;
}

// The new state is built in local containers while the old members still answer IndexOf, then all
// of them are replaced under the same lock, so a reader sees either the old catalogue or the new
// one whole. keepsTag and keepsLink are called with the mutex held and must not call the board's
// locking methods.
void LiveBoard::TakeCatalogue(std::string gatewayName, std::vector<TagInfo> tags, std::vector<std::string> links,
                              const Keeps &keepsTag, const Keeps &keepsLink)
{
    std::unordered_map<std::string, std::size_t> index;
    std::vector<TagState> states;
    states.reserve(tags.size());
    std::vector<LinkHealth> health;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        index.emplace(tags[i].name, i);
        const std::optional<std::size_t> before = IndexOf(tags[i].name);
        // The position before belongs to the old catalogue and i to the new one, so a kept tag may
        // move, say from 5 to 2, and take its state along. Moving out of states_ is fine because
        // the whole vector is replaced below before the lock is released.
        states.push_back(before && keepsTag(tags[i].name) ? std::move(states_[*before]) : NewState());
    }
    for (std::string &link : links) {
        const auto known = std::find_if(links_.begin(), links_.end(), [&](const LinkHealth &l) { return l.name == link; });
        // A link is kept only if the old list has it and keepsLink agrees; otherwise it starts
        // with default health, down and with zero counts.
        if (known != links_.end() && keepsLink(link)) health.push_back(std::move(*known));
        else health.push_back({.name = std::move(link)});
    }
    gatewayName_ = std::move(gatewayName);
    tags_ = std::move(tags);
    index_ = std::move(index);
    states_ = std::move(states);
    links_ = std::move(health);
    // Under the lock: no event of the old catalogue follows it.
    hub_->Publish("map", cnetgw::JsonText(nlohmann::json{{"gateway", gatewayName_}}));
}

void LiveBoard::UpdateTag(const TagUpdate &update)
{
    // Published under the lock, so that streams see a tag's changes in the
    // order the board took them.
    std::lock_guard lock(mutex_);
    const std::optional<std::size_t> index = IndexOf(update.name);
    if (!index) return;
    TagState &state = states_[*index];
    // An update without a value leaves the last value and the trend as they are and changes only
    // time, quality and error.
    if (update.value) {
        state.value = *update.value;
        if (const auto number = Plottable(*update.value)) state.trend.Add({update.unixMs, *number});
    }
    state.unixMs = update.unixMs;
    state.quality = update.quality;
    state.error = update.error;
    // The event takes the value from the state and not from the update, so a change of quality
    // alone still carries the last known value.
    nlohmann::json event{
        {"name", update.name}, {"value", state.value}, {"quality", state.quality}, {"ts", state.unixMs}};
    if (!state.error.empty()) event["error"] = state.error;
    hub_->Publish("tag", cnetgw::JsonText(event));
}

void LiveBoard::UpdateLink(const LinkHealth &health)
{
    std::lock_guard lock(mutex_);
    const auto known = std::find_if(links_.begin(), links_.end(), [&](const LinkHealth &l) { return l.name == health.name; });
    // Unlike an unknown tag, an unknown link is added, at the end of the list. A known one is
    // replaced whole, so the caller must pass complete health and not just the fields that
    // changed.
    if (known == links_.end()) links_.push_back(health);
    else *known = health;
    hub_->Publish("link", cnetgw::JsonText(LinkJson(health)));
}

void LiveBoard::UpdateReadTimes(const std::vector<std::pair<std::size_t, int64_t>> &times)
{
    nlohmann::json seen = nlohmann::json::object();
    std::lock_guard lock(mutex_);
    for (const auto &[index, unixMs] : times) {
        // An index beyond the current catalogue is skipped, so a list of times longer than the
        // catalogue cannot reach outside states_.
        if (index >= states_.size()) continue;
        TagState &state = states_[index];
        // Times only move forward, and only for good tags: with 5000 stored, a reading at 5000 or
        // 4000 is dropped and one at 6000 is taken. A tag that is not good keeps the time of its
        // last update.
        if (state.quality != "good" || unixMs <= state.unixMs) continue;
        state.unixMs = unixMs;
        seen[tags_[index].name] = unixMs;
    }
    if (!seen.empty()) hub_->Publish("seen", cnetgw::JsonText(seen));
}

// Both arguments must belong to the same position of the catalogue. Error and choices are left out
// when empty, so a reader of the JSON has to allow for their absence.
nlohmann::json LiveBoard::TagJson(const TagInfo &info, const TagState &state)
{
    nlohmann::json tag{{"name", info.name},   {"link", info.link},         {"station", info.station},
                       {"address", info.address}, {"type", info.type},     {"unit", info.unit},
                       {"writable", info.writable}, {"value", state.value}, {"quality", state.quality},
                       {"ts", state.unixMs}};
    if (!state.error.empty()) tag["error"] = state.error;
    if (!info.choices.empty()) tag["choices"] = info.choices;
    return tag;
}

nlohmann::json LiveBoard::LinkJson(const LinkHealth &health)
{
    nlohmann::json response = nullptr;
    // With no answered frame the times mean nothing, so responseMs stays null rather than showing
    // zeros.
    if (health.responses > 0)
        response = {{"min", health.responseMinMs}, {"avg", health.responseAvgMs}, {"max", health.responseMaxMs}};
    nlohmann::json stations = nlohmann::json::array();
    for (const StationHealth &station : health.stations) {
        nlohmann::json s{{"station", station.station}, {"state", station.state}};
        if (station.sinceMs != 0) s["since"] = station.sinceMs;
        if (!station.error.empty()) s["error"] = station.error;
        stations.push_back(std::move(s));
    }
    nlohmann::json link{{"name", health.name},
            {"up", health.up},
            {"stations", std::move(stations)},
            {"polls", health.polls},
            {"failures", health.failures},
            {"reconnects", health.reconnects},
            {"resyncs", health.resyncs},
            {"responses", health.responses},
            {"responseMs", response},
            {"publishFailures", health.publishFailures}};
    // This tests the time and not up, so a link that has recovered still reports when it last went
    // down.
    if (health.downSinceMs != 0) link["downSince"] = health.downSinceMs;
    if (!health.error.empty()) link["error"] = health.error;
    return link;
}

nlohmann::json LiveBoard::TagsDocument() const
{
    nlohmann::json tags = nlohmann::json::array();
    // The lock covers the whole loop and the name, so that tags, states and gateway name come from
    // one catalogue.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < tags_.size(); ++i) tags.push_back(TagJson(tags_[i], states_[i]));
    return {{"gateway", gatewayName_}, {"now", NowUnixMs()}, {"tags", std::move(tags)}};
}

nlohmann::json LiveBoard::LinksDocument() const
{
    nlohmann::json links = nlohmann::json::array();
    std::lock_guard lock(mutex_);
    for (const LinkHealth &health : links_) links.push_back(LinkJson(health));
    return {{"gateway", gatewayName_}, {"now", NowUnixMs()}, {"links", std::move(links)}};
}

std::optional<nlohmann::json> LiveBoard::TrendDocument(const std::string &name) const
{
    const int64_t now = NowUnixMs();
    std::vector<TrendPoint> points;
    std::string unit;
    {
        // The lock covers just the copying of points and unit; the arrays are built from the
        // copies afterwards, so a long trend does not hold up the updates.
        std::lock_guard lock(mutex_);
        const std::optional<std::size_t> index = IndexOf(name);
        if (!index) return std::nullopt;
        // The window is counted back from now: at 1000000 ms with a window of 600000 ms, points
        // are asked for from 400000 on.
        points = states_[*index].trend.Since(now - options_.trendWindow.count());
        unit = tags_[*index].unit;
    }
    nlohmann::json times = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::array();
    for (const TrendPoint &p : points) {
        // Times and values go into two arrays of equal length, where t[i] belongs to v[i].
        times.push_back(p.unixMs);
        values.push_back(p.value);
    }
    return nlohmann::json{{"tag", name},
                          {"unit", unit},
                          {"now", now},
                          {"windowMs", options_.trendWindow.count()},
                          {"t", std::move(times)},
                          {"v", std::move(values)}};
}

}  // namespace cnetweb
