// The checked write path, shared by every sink that accepts writes (MQTT
// BASE/TAG/set, later the web page): a request names a tag and carries a
// value, plain ("12.5", "true", "PUMP-1") or JSON ({"value":12.5,"id":"a1"});
// it is refused unless the tag is writable and the value fits its type,
// converted through the tag's scale, offset and type, and handed to the
// tag's link worker, which writes it once, ahead of its next poll, and
// reads it back. The result goes to the requester's reply function.
//
// A request that carries an id is written once per id: a redelivered
// message (an MQTT QoS 1 duplicate) gets the first one's result again, or
// nothing while the first is still on its way.
//
// Every request that gets a result, refusals included, is recorded in the
// write log (when there is one) with its origin, before the result goes to
// the requester; a duplicate answered again is not a second write and is
// not recorded again.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/config.h"
#include "gateway/tag_value.h"
#include "gateway/write_job.h"
#include "gateway/write_origin.h"
#include "gateway/write_log.h"

namespace cnetgw {

// The longest id a request may carry (ids are kept to answer duplicates).
inline constexpr size_t kLongestWriteId = 128;

struct WriteRequest {
    Json value;
    std::optional<std::string> id;
};

// A payload as a request: a JSON object with "value" (and "id"), a JSON
// scalar, or else the text itself; for a tag of text (`textTag`: str, hex, enumerations: TextTag),
// anything but an object or a JSON string is the text itself ("0042",
// "true"). ValueRefused for a payload that is empty or not UTF-8 text
// without NUL, an object without a value or with members it does not know,
// and an id longer than kLongestWriteId.
WriteRequest ParseWriteRequest(std::string_view payload, bool textTag = false);

class WritePath {
public:
    struct Seen {
        std::string id;
        std::optional<Json> result;  // none while in flight
    };
    // What a reloaded map's path goes on with: the ids each tag was written
    // with (by name), so that a duplicate coming after the reload is
    // answered again and not written, even to a tag the new map defines
    // otherwise; and the counts of outcomes.
    struct Memory {
        std::map<std::string, std::deque<Seen>> seen;
        std::map<std::pair<std::string, std::string>, uint64_t> outcomes;
    };

    using Reply = std::function<void(const Json &result)>;
    using Dispatch = std::function<void(size_t link, WriteJob job)>;

    // `log` may be null (no write_log); it must outlive the path.
    WritePath(const GatewayConfig &config, Dispatch dispatch, WriteLog *log = nullptr);

    // Every outcome, refusals included, reaches `reply` exactly once, except
    // for a duplicate whose first copy has not been answered yet.
    void Submit(const std::string &tagName, std::string_view payload, Reply reply, WriteOrigin origin);

    // Words (or a bit) as they go to the PLC, from a surface that speaks in
    // words (Modbus): checked against the tag (writable, its number of
    // words, BCD digits) and handed to the link worker; ValueRefused, and
    // nothing written, when they do not fit. Recorded in the write log as
    // Submit's requests are, without "asked".
    void SubmitWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &origin, Reply reply);
    void SubmitBit(size_t tag, bool bit, const WriteOrigin &origin, Reply reply);
    // PLC words that no tag names (a Modbus range), written by `task` on
    // link `link`'s client; `place` names them in the write log ("D1005").
    // A request refused by its surface before it reached the path (a
    // Modbus write to a read-only place): recorded in the write log.
    void RecordRefusal(const std::string &place, const WriteOrigin &origin, const std::string &why);
    void SubmitPlaceWords(size_t link, const std::string &place, std::vector<uint16_t> words,
                          const WriteOrigin &origin, std::function<Json(cnethost::Client &)> task, Reply reply);

    std::optional<size_t> FindTag(const std::string &name) const;
    // Writes answered so far, by surface and result ("ok", "error", "unknown", ...).
    std::map<std::pair<std::string, std::string>, uint64_t> Outcomes() const;

    Memory Export() const;
    // Before the first request.
    void Import(Memory memory);

private:
    // True when `id` was seen on the tag (and answers the duplicate).
    bool Duplicate(size_t tag, const std::string &id, const Reply &reply);
    std::shared_ptr<WriteRecord> RawRecord(const TagConfig &config, const WriteOrigin &origin,
                                           const std::optional<std::string> &refusal);
    void DispatchRaw(const TagConfig &config, WriteJob job, std::shared_ptr<WriteRecord> record, Reply reply);
    void Remember(size_t tag, const std::string &id, const Json &result);
    void Count(const std::string &surface, const Json &result);

    const GatewayConfig &config_;
    Dispatch dispatch_;
    WriteLog *log_;
    std::map<std::string, size_t> byName_;
    mutable std::mutex mutex_;
    std::map<size_t, std::deque<Seen>> seen_;
    std::map<std::pair<std::string, std::string>, uint64_t> outcomes_;  // the latest ids of each tag
};

}  // namespace cnetgw
