// Calls that need no connection: names of types and kinds of addresses,
// negative-reply meanings, the version.

#include <map>
#include <mutex>
#include <string>

#include "capi/context.h"
#include "capi/value_types.h"
#include "host/address.h"
#include "host/typed_value.h"
#include "protocol/negative_replies.h"

namespace {

std::string HexCode(int code)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Fills from the right, one hex digit per step, over a text of zeros: 0x12 gives '2', then
    // '1', then two zeros, so "0012".
    for (int i = 3; i >= 0; --i, code >>= 4) text[static_cast<size_t>(i)] = kDigits[code & 0xF];
    return text;
}

}  // namespace

extern "C" {

int cnet_type_from_name(const char *name)
{
    // There is no connection to hold a message in these calls, so the status alone reports a
    // failure.
    if (name == nullptr) return CNET_EINVAL;
    const std::optional<cnethost::ValueType> type = cnethost::ValueTypeFromName(name);
    return type ? cnetc::CnetTypeOf(*type) : CNET_EINVAL;
}

int cnet_type_words(int type)
{
    // An unknown type number gives an empty optional and so CNET_EINVAL, which cannot be mistaken
    // for a word count.
    const std::optional<cnethost::ValueType> known = cnetc::ValueTypeOf(type);
    return known ? cnethost::WordsPerValue(*known) : CNET_EINVAL;
}

const char *cnet_type_name(int type)
{
    const std::optional<cnethost::ValueType> known = cnetc::ValueTypeOf(type);
    // The names are the table's string literals: NUL-terminated, never freed.
    return known ? cnethost::ValueTypeName(*known).data() : nullptr;
}

int cnet_address_kind(const char *address)
{
    if (address == nullptr) return CNET_EINVAL;
    try {
        // Only the area letter decides the kind, but the whole text must parse. A parse error is
        // swallowed below and ends in the CNET_EINVAL at the bottom, as does a kind without a
        // case.
        switch (cnethost::KindOf(cnethost::ParseAddress(address).letter)) {
        case cnethost::AreaKind::Words: return CNET_AREA_WORDS;
        case cnethost::AreaKind::BitsInWords: return CNET_AREA_BITS;
        case cnethost::AreaKind::Contacts: return CNET_AREA_CONTACTS;
        }
    } catch (...) {
    }
    return CNET_EINVAL;
}

const char *cnet_nak_meaning(int code)
{
    // HexCode() keeps just the low four digits, so without this check 0x10012 would be looked up
    // as "0012". It also gives an empty text for the -1 that cnet_nak_code() returns when there is
    // no code.
    if (code < 0 || code > 0xFFFF) return "";
    // Meanings are kept once each, so the pointers handed out stay valid.
    static std::mutex mutex;
    // Map nodes do not move when others are added and no entry is erased or changed, so a returned
    // c_str() outlives the lock.
    static std::map<int, std::string> meanings;
    try {
        const std::lock_guard<std::mutex> lock(mutex);
        auto found = meanings.find(code);
        if (found == meanings.end()) {
            found = meanings.emplace(code, std::string(cnetprotocol::NegativeReplyMeaning(HexCode(code)))).first;
        }
        return found->second.c_str();
    } catch (...) {
        // A failed lock or allocation also gives the empty text, since no exception may cross into
        // C.
        return "";
    }
}

const char *cnet_version(void) { return CNET_VERSION_TEXT; }

}  // extern "C"
