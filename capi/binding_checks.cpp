// The checks a binding makes before it calls: a setting's value as text,
// judged by the host's table of limits that the setters use, and the range
// of an integer type's values.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "capi/context.h"
#include "capi/value_types.h"
#include "host/setting_limits.h"
#include "host/typed_value.h"
#include "numbers/number_text.h"

namespace {

namespace limits = cnethost::limits;

// Points at the host's own limit instead of copying its range, so a changed limit there also
// changes what the check accepts.
struct NamedLimit {
    std::string_view name;
    const cnethost::SettingLimit *limit;
};

// The size is written out: a row too many does not compile, and a row too few leaves an empty name
// with a null limit at the end.
constexpr std::array<NamedLimit, 12> kSettings{{
    {"station", &limits::kStation},
    {"response_timeout", &limits::kResponseTimeout},
    {"inter_byte_timeout", &limits::kInterByteTimeout},
    {"late_limit", &limits::kLateLimit},
    {"connect_timeout", &limits::kConnectTimeout},
    {"read_retries", &limits::kReadRetries},
    {"write_retries", &limits::kWriteRetries},
    {"reconnect_attempts", &limits::kReconnectAttempts},
    {"baud", &limits::kBaud},
    {"data_bits", &limits::kDataBits},
    {"stop_bits", &limits::kStopBits},
    {"count", &limits::kRunLength},
}};

// Matches the whole name, case included; null means that no setting has it.
const cnethost::SettingLimit *LimitNamed(std::string_view name)
{
    for (const NamedLimit &setting : kSettings) {
        if (setting.name == name) return setting.limit;
    }
    return nullptr;
}

// "123", "-123": digits of any length, which the table's parser refuses
// past 64 bits as not a number although they are one too large.
bool IsLongWhole(std::string_view text)
{
    // One sign at most is dropped, so "-" alone and "+-5" are not numbers.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// With no connection to hold it, the message goes where cnet_last_error_message(NULL) finds it.
int Refuse(const std::string &message)
{
    return cnetc::Fail(nullptr, CNET_EINVAL, message);
}

// Keeps a message short however long the caller's text is: 40 characters come out as the first 32
// and "..." inside the quotes.
std::string Shown(std::string_view text)
{
    constexpr size_t kShown = 32;
    return "'" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...'" : "'");
}

}  // namespace

extern "C" {

int cnet_check_setting(const char *setting, const char *text, int64_t *value)
{
    try {
        // Cleared first, so that a check that passes does not leave an earlier failure's message
        // behind.
        cnetc::OpenFailureMessage().clear();
        if (setting == nullptr || text == nullptr) return Refuse("the setting or its text is NULL");
        const cnethost::SettingLimit *limit = LimitNamed(setting);
        if (limit == nullptr) return Refuse("no setting is called " + Shown(setting));
        const std::string_view typed(text);
        // "99999999999999999999" is all digits but does not fit 64 bits, so it is refused here as
        // out of range; "12x" is not all digits and goes on to CheckText for its reason.
        if (limit->unit == cnethost::LimitUnit::Count && IsLongWhole(typed) && !cnetnum::ParseWhole(typed)) {
            return Refuse(cnethost::OutOfRange(*limit, Shown(typed)));
        }
        const cnethost::LimitedValue checked = cnethost::CheckText(*limit, typed);
        if (!checked) return Refuse(checked.problem);
        // Written only on success; after a refusal the caller's variable keeps its old value.
        if (value != nullptr) *value = checked.value;
        return CNET_OK;
    } catch (...) {
        // Building the messages can throw, and no exception may cross into a C caller.
        return cnetc::FailWithCurrentException(nullptr);
    }
}

int cnet_type_range(int type, int64_t *low, int64_t *high)
{
    const std::optional<cnethost::ValueType> known = cnetc::ValueTypeOf(type);
    // Unlike cnet_check_setting, this refuses by status alone and sets no message; *low and *high
    // stay untouched.
    if (!known || !cnethost::IsInteger(*known)) return CNET_EINVAL;
    const cnethost::IntegerLimits limits = cnethost::IntegerLimitsOf(*known);
    if (low != nullptr) *low = limits.low;
    if (high != nullptr) *high = limits.high;
    return CNET_OK;
}

}  // extern "C"
