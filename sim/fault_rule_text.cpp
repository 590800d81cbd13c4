// The text form of a fault rule: a kind with an optional argument, then
// options, separated by commas:
//
//   nak:7132,every=3,limit=2    delay:250ms,p=0.1,seed=7    station:5,for=1,cmd=RSB

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/number_text.h"
#include "sim/protocol.h"

namespace cnetsim {
namespace {

// One row ties a kind to its name, for reading a rule and for describing it.
struct Kind {
    FaultKind kind;
    const char *name;
};
// Names must be lower case, because ParseKind lowers the input before comparing. A kind without a
// row can't be parsed and is described without a name.
constexpr Kind kKinds[] = {
    {FaultKind::NegativeReply, "nak"}, {FaultKind::NoReply, "noreply"},  {FaultKind::Delay, "delay"},
    {FaultKind::CorruptByte, "corrupt"}, {FaultKind::Truncate, "truncate"}, {FaultKind::WrongStation, "station"},
    {FaultKind::Split, "split"},
};
// The message in Duration spells this limit out as 1h, so the two must change together.
constexpr std::chrono::microseconds kMaxDelay = std::chrono::hours(1);

// The casts matter: std::isspace is undefined for a negative char. Text of nothing but white space
// becomes empty.
std::string Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string Lower(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Empty items are kept, so the result has one item more than there are separators and is never
// empty; Parse relies on that for items[0]. "nak,,limit=2" gives "nak", "" and "limit=2", and
// ParseOption then refuses the empty one for want of an equals sign.
std::vector<std::string> SplitAt(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Good for one text: rule_ starts with the defaults of FaultRule and is filled in item by item.
class RuleParser {
public:
    explicit RuleParser(std::string_view text) : text_(text) {}

    FaultRule Parse()
    {
        const std::vector<std::string> items = SplitAt(text_, ',');
        ParseKind(items[0]);
        for (std::size_t i = 1; i < items.size(); ++i) ParseOption(items[i]);
        // Checked after the last option, so the order of the two doesn't matter. hasEvery_ is
        // needed because a written every=1 looks just like the default.
        if (hasEvery_ && rule_.probability > 0) Fail("every= and p= exclude each other");
        return rule_;
    }

private:
    // Never returns, so callers go on to use a value right after the check that calls this.
    [[noreturn]] void Fail(const std::string &problem) const
    {
        throw std::invalid_argument("fault rule '" + std::string(text_) + "': " + problem);
    }

    void ParseKind(const std::string &item)
    {
        // Only the first colon counts. Without one, substr takes the whole item as the name and
        // there is no argument; "nak:" does have an argument, an empty one, which Code refuses.
        const std::size_t colon = item.find(':');
        const std::string name = Lower(Trim(item.substr(0, colon)));
        const std::optional<std::string> argument =
            colon == std::string::npos ? std::nullopt : std::optional(Trim(item.substr(colon + 1)));
        const Kind *kind = nullptr;
        for (const Kind &k : kKinds)
            if (name == k.name) kind = &k;
        if (!kind) Fail("unknown kind '" + name + "' (nak, noreply, delay, corrupt, truncate, station, split)");
        rule_.kind = kind->kind;
        // Where an argument may be left out, the default of FaultRule stays: code 1132 for nak,
        // 100 ms for delay and split. A station has to be given.
        switch (rule_.kind) {
        case FaultKind::NegativeReply:
            if (argument) rule_.code = Code(*argument);
            break;
        case FaultKind::Delay:
        case FaultKind::Split:
            if (argument) rule_.delay = Duration(*argument);
            break;
        case FaultKind::WrongStation:
            if (!argument) Fail("station needs the station to answer as, e.g. station:5");
            rule_.station = static_cast<std::uint8_t>(Integer(*argument, 255, "station"));
            break;
        default:
            if (argument) Fail(name + " takes no argument");
        }
    }

    // An option given twice is not an error; the later value replaces the earlier one.
    void ParseOption(const std::string &item)
    {
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) Fail("expected key=value, not '" + item + "'");
        const std::string key = Lower(Trim(item.substr(0, equals)));
        const std::string value = Trim(item.substr(equals + 1));
        if (key == "every") {
            rule_.every = static_cast<std::uint32_t>(Integer(value, 0xFFFFFFFF, "every"));
            // Integer accepts 0, which has no meaning as a step between firings.
            if (rule_.every == 0) Fail("every must be 1 or more");
            hasEvery_ = true;
        } else if (key == "p" || key == "probability") {
            rule_.probability = Probability(value);
        } else if (key == "seed") {
            rule_.seed = Integer(value, UINT64_MAX, "seed");
        } else if (key == "limit") {
            rule_.limit = static_cast<std::uint32_t>(Integer(value, 0xFFFFFFFF, "limit"));
        } else if (key == "for") {
            // Station 0 can be chosen too, since an unset matchStation is what stands for every
            // station.
            rule_.matchStation = static_cast<std::uint8_t>(Integer(value, 255, "for (a station)"));
        } else if (key == "cmd") {
            rule_.matchCommand = Command(value);
        } else {
            Fail("unknown option '" + key + "' (every, p, seed, limit, for, cmd)");
        }
    }

    // Decimal, or hexadecimal after "0x".
    std::uint64_t Integer(const std::string &text, std::uint64_t max, const char *what) const
    {
        // The caller's max is the largest value its field holds, so the narrowing casts after this
        // call lose nothing.
        const auto value = ParseWholeNumber(text, 0, max);
        if (!value) Fail(std::string(what) + " '" + text + "' is not a number from 0 to " + std::to_string(max));
        return *value;
    }

    std::chrono::microseconds Duration(const std::string &text) const
    {
        const auto duration = ParseDurationText(text, kMaxDelay);
        if (!duration) Fail("duration '" + text + "' is not a duration from 0 to 1h, such as 250ms or 1.5s");
        return *duration;
    }

    double Probability(const std::string &text) const
    {
        const std::optional<double> value = ParseDecimalText(text);
        // Zero is refused because a probability of 0 in the rule means that every= decides
        // instead.
        if (!value || *value <= 0 || *value > 1) Fail("p '" + text + "' is not a probability above 0 and at most 1");
        return *value;
    }

    std::string Code(const std::string &text) const
    {
        if (text.size() != 4 || !protocol::HexNumber(text)) Fail("code '" + text + "' is not four hexadecimal digits");
        std::string code = text;
        // Letters are stored in upper case, so 71ab becomes 71AB.
        for (char &c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return code;
    }

    std::string Command(const std::string &text) const
    {
        std::string command = text;
        // FaultInjector::Matches compares exactly, against a command in upper case, so "rsb" has
        // to be stored as RSB to match.
        for (char &c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (command != "RSS" && command != "RSB" && command != "WSS" && command != "WSB")
            Fail("cmd '" + text + "' is not RSS, RSB, WSS or WSB");
        return command;
    }

    // Not a copy: the caller's text must outlive the parser.
    std::string_view text_;
    FaultRule rule_;
    bool hasEvery_ = false;
};

}  // namespace

FaultRule ParseFaultRule(std::string_view text) { return RuleParser(text).Parse(); }

// Options at their defaults are left out, but the kind's argument is written even so: "nak" comes
// back as "nak:1132", while "nak:7132,every=3,limit=2" comes back unchanged. Options follow a
// fixed order, however the rule was typed.
std::string DescribeFaultRule(const FaultRule &rule)
{
    std::string text;
    for (const Kind &k : kKinds)
        if (k.kind == rule.kind) text = k.name;
    switch (rule.kind) {
    case FaultKind::NegativeReply: text += ":" + rule.code; break;
    case FaultKind::Delay:
    case FaultKind::Split: text += ":" + DurationText(rule.delay); break;
    case FaultKind::WrongStation: text += ":" + std::to_string(rule.station); break;
    default: break;
    }
    // A rule with a probability ignores every, and the parser refuses both together, so every is
    // not written here. The seed always is, since it decides which requests are hit.
    if (rule.probability > 0) {
        text += ",p=" + DecimalText(rule.probability) + ",seed=" + std::to_string(rule.seed);
    } else {
        if (rule.every != 1) text += ",every=" + std::to_string(rule.every);
        // The seed also picks the byte that corrupt changes.
        if (rule.seed != 1) text += ",seed=" + std::to_string(rule.seed);
    }
    if (rule.limit != 0) text += ",limit=" + std::to_string(rule.limit);
    if (rule.matchStation) text += ",for=" + std::to_string(*rule.matchStation);
    if (!rule.matchCommand.empty()) text += ",cmd=" + rule.matchCommand;
    return text;
}

}  // namespace cnetsim
