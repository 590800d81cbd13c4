/*
 * Turns write requests into checked WriteJobs, hands them to a link through dispatch_ and carries
 * each result back to the asker. Submit takes a text payload, parses and encodes it and filters
 * repeated ids; the raw entry points take ready words or a bit and throw ValueRefused where Submit
 * replies with an error. A result is logged, if there is a log, before the reply runs. The
 * callbacks in a job hold this object, so it must outlive the jobs it dispatched. mutex_ guards
 * the remembered ids and the outcome counts.
 */
#include "gateway/write_path.h"

#include <memory>

#include "gateway/json_text.h"
#include "gateway/tag_types.h"

namespace cnetgw {
namespace {

constexpr size_t kIdsRemembered = 64;  // per tag

Json Refusal(const std::string &why) { return {{"result", "error"}, {"error", why}}; }

}  // namespace

WriteRequest ParseWriteRequest(std::string_view payload, bool textTag)
{
    // Taken whole or not at all: a NUL or a byte that is no UTF-8 would be
    // cut or replaced somewhere between here and the PLC.
    if (!IsUtf8Text(payload)) {
        throw ValueRefused("the payload is not UTF-8 text without NUL: '" + Quoted(payload) + "'; not written");
    }
    if (payload.empty()) throw ValueRefused("an empty payload holds no value: not written");
    // Parse errors give a discarded value instead of an exception. For a text tag, the payload 12
    // is discarded on purpose below and becomes the text "12"; for other tags it stays the number
    // 12.
    Json parsed = Json::parse(payload, nullptr, false);
    // A tag of text takes a plain payload as its text, digits and true too.
    if (textTag && !parsed.is_object() && !parsed.is_string()) parsed = Json::value_t::discarded;
    if (parsed.is_discarded()) {
        // Plain text: a value as a person types it.
        std::string text(payload);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return {Json(text), std::nullopt};
    }
    if (!parsed.is_object()) return {parsed, std::nullopt};
    WriteRequest request;
    for (auto &[key, member] : parsed.items()) {
        // An integer id is kept as its text, so 7 and "7" are the same id. An unknown member, or
        // an id of another type, refuses the whole request rather than being passed over.
        if (key == "value") request.value = member;
        else if (key == "id" && (member.is_string() || member.is_number_integer()))
            request.id = member.is_string() ? member.get<std::string>() : member.dump();
        else throw ValueRefused("a write request holds \"value\" and optionally \"id\", not \"" + Quoted(key) + "\"");
    }
    if (!parsed.contains("value") || request.value.is_null()) throw ValueRefused("a write request needs a \"value\"");
    if (request.id && request.id->size() > kLongestWriteId) {
        throw ValueRefused("an id is at most " + std::to_string(kLongestWriteId) + " characters, not " +
                           std::to_string(request.id->size()) + ": '" + Quoted(*request.id) + "'; not written");
    }
    return request;
}

WritePath::WritePath(const GatewayConfig &config, Dispatch dispatch, WriteLog *log)
    : config_(config), dispatch_(std::move(dispatch)), log_(log)
{
    // The index into config.tags is the tag's identity in jobs and in seen_.
    for (size_t i = 0; i < config.tags.size(); ++i) byName_[config.tags[i].name] = i;
}

std::optional<size_t> WritePath::FindTag(const std::string &name) const
{
    const auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

WritePath::Memory WritePath::Export() const
{
    std::lock_guard lock(mutex_);
    Memory memory;
    // Stored by name, because an index holds only for this configuration: "sp" may be tag 3 here
    // and tag 1 where the memory is imported.
    for (const auto &[tag, seen] : seen_) memory.seen.emplace(config_.tags.at(tag).name, seen);
    memory.outcomes = outcomes_;
    return memory;
}

void WritePath::Import(Memory memory)
{
    std::lock_guard lock(mutex_);
    for (auto &[name, seen] : memory.seen) {
        const auto tag = byName_.find(name);
        // Ids of a tag that this configuration does not have are dropped.
        if (tag != byName_.end()) seen_[tag->second] = std::move(seen);
    }
    // Replaces the counts and does not add to them, so anything counted before Import is lost.
    outcomes_ = std::move(memory.outcomes);
}

bool WritePath::Duplicate(size_t tag, const std::string &id, const Reply &reply)
{
    std::optional<Json> earlier;
    {
        // Lookup and insertion share one lock, so of two requests with the same id only one gets
        // false and goes on to write.
        std::lock_guard lock(mutex_);
        auto &seen = seen_[tag];
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.id == id; });
        if (it == seen.end()) {
            seen.push_back({id, std::nullopt});
            // The 65th id pushes out the oldest; a request that repeats a forgotten id is written
            // again.
            if (seen.size() > kIdsRemembered) seen.pop_front();
            return false;
        }
        earlier = it->result;
    }
    // Replies outside the lock, so the callback may use this object again. While the first request
    // is still under way there is no result yet: true is returned and this reply is not called.
    if (earlier) {
        Json again = *earlier;
        again["duplicate"] = true;
        reply(again);
    }
    return true;
}

void WritePath::Remember(size_t tag, const std::string &id, const Json &result)
{
    std::lock_guard lock(mutex_);
    for (Seen &s : seen_[tag]) {
        // If the id has been pushed out in the meantime, nothing matches and the result is not
        // kept.
        if (s.id == id) s.result = result;
    }
}

void WritePath::Count(const std::string &surface, const Json &result)
{
    // The type is checked first, so an odd result cannot throw here; it is counted as "error".
    const auto *outcome = result.is_object() && result.contains("result") && result["result"].is_string()
                              ? result["result"].get_ptr<const std::string *>()
                              : nullptr;
    std::lock_guard lock(mutex_);
    ++outcomes_[{surface, outcome ? *outcome : std::string("error")}];
}

std::map<std::pair<std::string, std::string>, uint64_t> WritePath::Outcomes() const
{
    std::lock_guard lock(mutex_);
    return outcomes_;
}

void WritePath::Submit(const std::string &tagName, std::string_view payload, Reply reply, WriteOrigin origin)
{
    // Shared, because the callbacks keep it until the link's result arrives, long after Submit may
    // have returned.
    auto record = std::make_shared<WriteRecord>();
    record->origin = std::move(origin);
    record->tag = tagName;
    // Recorded, then answered: the log holds a write before anyone hears of it.
    auto logged = [this, record, reply](const Json &result) {
        if (log_) {
            record->result = result;
            log_->Append(*record);
        }
        Count(record->origin.surface, result);
        reply(result);
    };
    const std::optional<size_t> tag = FindTag(tagName);
    if (!tag) return logged(Refusal("no tag is named '" + Quoted(tagName, 200) + "'; not written"));
    const TagConfig &config = config_.tags[*tag];
    WriteRequest request;
    try {
        request = ParseWriteRequest(payload, TextTag(config));
    } catch (const ValueRefused &e) {
        return logged(Refusal(e.what()));
    }
    // Set only after parsing, so the log line of an unreadable request has no "asked".
    record->asked = request.value;
    auto answer = [logged, id = request.id](Json result) {
        if (id) result["id"] = *id;
        logged(result);
    };
    if (!config.writable) return answer(Refusal("tag '" + tagName + "' is not writable"));
    WriteJob job;
    job.tag = *tag;
    try {
        if (config.isBit) job.bit = EncodeTagBit(request.value);
        else job.words = EncodeTagWords(config, request.value);
    } catch (const ValueRefused &e) {
        return answer(Refusal(e.what()));
    }
    if (config.isBit) record->bit = job.bit;
    else record->words = job.words;
    // A repeat goes straight to the caller, past the log and the counts, as nothing was written
    // for it. The remembered result has no id, so it is added again here.
    auto again = [reply, id = request.id](Json result) {
        if (id) result["id"] = *id;
        reply(result);
    };
    // Comes after the encoding, so a refused value does not use up its id: a corrected request may
    // carry the same one.
    if (request.id && Duplicate(*tag, *request.id, again)) return;
    job.origin = record->origin;
    job.done = [this, tag = *tag, id = request.id, answer](const Json &result) {
        // Remembered before the answer, so an asker who repeats the id after hearing the result
        // finds it.
        if (id) Remember(tag, *id, result);
        answer(result);
    };
    dispatch_(config.linkIndex, std::move(job));
}

// A raw write's record; refusals are recorded and thrown.
std::shared_ptr<WriteRecord> WritePath::RawRecord(const TagConfig &config, const WriteOrigin &origin,
                                                  const std::optional<std::string> &refusal)
{
    auto record = std::make_shared<WriteRecord>();
    record->origin = origin;
    record->tag = config.name;
    // The refusal is logged and then thrown, so the caller must catch ValueRefused; its reply is
    // never called.
    if (refusal) {
        if (log_) {
            record->result = Refusal(*refusal);
            log_->Append(*record);
        }
        throw ValueRefused(*refusal);
    }
    return record;
}

void WritePath::DispatchRaw(const TagConfig &config, WriteJob job, std::shared_ptr<WriteRecord> record, Reply reply)
{
    job.origin = record->origin;
    job.done = [this, record, reply = std::move(reply)](const Json &result) {
        if (log_) {
            record->result = result;
            log_->Append(*record);
        }
        reply(result);
    };
    dispatch_(config.linkIndex, std::move(job));
}

void WritePath::SubmitWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &origin, Reply reply)
{
    const TagConfig &config = config_.tags.at(tag);
    std::optional<std::string> refusal;
    if (!config.writable) refusal = "tag '" + config.name + "' is not writable";
    else if (config.Boolean() || words.size() != static_cast<size_t>(config.Words())) {
        refusal = "tag '" + config.name + "' takes " + std::to_string(config.Words()) + " words";
    } else if (const Reading check = DecodeTagWords(config, words); check.problem) {
        refusal = *check.problem;
    }
    auto record = RawRecord(config, origin, refusal);
    // Filled in after RawRecord has passed, so a refused write is logged without words. This is a
    // copy, since the job takes the original below.
    record->words = words;
    WriteJob job;
    job.tag = tag;
    job.words = std::move(words);
    DispatchRaw(config, std::move(job), std::move(record), std::move(reply));
}

void WritePath::SubmitBit(size_t tag, bool bit, const WriteOrigin &origin, Reply reply)
{
    const TagConfig &config = config_.tags.at(tag);
    std::optional<std::string> refusal;
    if (!config.writable) refusal = "tag '" + config.name + "' is not writable";
    else if (!config.isBit) refusal = "tag '" + config.name + "' is not a bit";
    auto record = RawRecord(config, origin, refusal);
    record->bit = bit;
    WriteJob job;
    job.tag = tag;
    job.bit = bit;
    DispatchRaw(config, std::move(job), std::move(record), std::move(reply));
}

void WritePath::SubmitPlaceWords(size_t link, const std::string &place, std::vector<uint16_t> words,
                                 const WriteOrigin &origin, std::function<Json(cnethost::Client &)> task, Reply reply)
{
    auto record = std::make_shared<WriteRecord>();
    record->origin = origin;
    record->tag = place;
    // The words are only for the log: the job's own words stay empty, and the task must carry what
    // it writes. The place stands where a tag's name would be.
    record->words = std::move(words);
    WriteJob job;
    job.origin = origin;
    job.task = std::move(task);
    job.taskWrites = true;
    job.done = [this, record, reply = std::move(reply)](const Json &result) {
        if (log_) {
            record->result = result;
            log_->Append(*record);
        }
        reply(result);
    };
    dispatch_(link, std::move(job));
}

void WritePath::RecordRefusal(const std::string &place, const WriteOrigin &origin, const std::string &why)
{
    // Touches only the log: nobody is answered and nothing is counted.
    if (!log_) return;
    WriteRecord record;
    record.origin = origin;
    record.tag = place;
    record.result = Refusal(why);
    log_->Append(record);
}

}  // namespace cnetgw
