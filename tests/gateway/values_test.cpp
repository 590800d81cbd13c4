// Words to published values and back: types, scale and offset, and the
// values a tag must refuse rather than write something else.

#include <gtest/gtest.h>

#include "gateway/payload.h"
#include "gateway/tag_value.h"
#include "gateway/write_path.h"

namespace cnetgw {
namespace {

TagConfig Tag(cnethost::ValueType type, double scale = 1, double offset = 0, int length = 0)
{
    TagConfig t;
    t.format.type = type;
    t.scale = scale;
    t.offset = offset;
    t.length = length;
    return t;
}

struct Decoded {
    const char *what;
    TagConfig tag;
    std::vector<uint16_t> words;
    Json value;
};

TEST(TagValues, DecodeToTypedJson)
{
    using cnethost::ValueType;
    const std::vector<Decoded> cases = {
        {"u16", Tag(ValueType::U16), {0xFFFF}, 65535},
        {"i16", Tag(ValueType::I16), {0xFFFF}, -1},
        {"i32 low word first", Tag(ValueType::I32), {0x0001, 0x0002}, 0x00020001},
        {"f32 shortest text", Tag(ValueType::F32), {0xCCCD, 0x3DCC}, 0.1},
        {"f32 NaN by name", Tag(ValueType::F32), {0x0000, 0x7FC0}, "NaN"},
        {"scaled integer", Tag(ValueType::I16, 0.1, 5), {100}, 15.0},
        {"scaled to 15 digits", Tag(ValueType::U16, 0.1), {1852}, 185.2},
        {"hex as text", Tag(ValueType::Hex), {0x00FF}, "0x00FF"},
        {"bcd", Tag(ValueType::Bcd16), {0x1234}, 1234},
        {"text drops NULs", Tag(ValueType::Str, 1, 0, 4), {0x4B4F, 0x0000}, "OK"},
    };
    for (const Decoded &c : cases) {
        const Reading r = DecodeTagWords(c.tag, c.words);
        EXPECT_FALSE(r.problem) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what << ": " << r.value.dump();
        EXPECT_EQ(r.value.type(), c.value.type()) << c.what;
    }
}

TEST(TagValues, WordsHoldingNoBcdNumberAreAProblemNotAValue)
{
    const Reading r = DecodeTagWords(Tag(cnethost::ValueType::Bcd16), std::vector<uint16_t>{0x12A4});
    ASSERT_TRUE(r.problem);
    EXPECT_TRUE(r.value.is_null());
}

TEST(TagValues, EncodeThroughScaleAndType)
{
    using cnethost::ValueType;
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I16, 0.1, 5), 15.0), std::vector<uint16_t>{100});
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::U16), "0x10"), std::vector<uint16_t>{16});
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I32), -2), (std::vector<uint16_t>{0xFFFE, 0xFFFF}));
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::Str, 1, 0, 5), "AB"), (std::vector<uint16_t>{0x4241, 0, 0}));
    EXPECT_TRUE(EncodeTagBit(true));
    EXPECT_FALSE(EncodeTagBit("0"));
    EXPECT_TRUE(EncodeTagBit("ON"));  // a Home Assistant switch's own payloads
    EXPECT_FALSE(EncodeTagBit("OFF"));
}

// A tag of text takes a plain payload as its text; others read it as JSON.
TEST(TagValues, APlainPayloadIsTheTextOfATextTag)
{
    const struct {
        const char *payload;
        bool text;
        Json value;
    } cases[] = {
        {"0042", true, "0042"},  {"true", true, "true"},   {"\"AB\"", true, "AB"}, {R"({"value":"7"})", true, "7"},
        {"null", true, "null"},  {"12.5\n", true, "12.5"}, {"0042", false, "0042"}, {"42", false, 42},
        {"true", false, true},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseWriteRequest(c.payload, c.text).value, c.value) << c.payload;
}

TEST(TagValues, RefuseWhatTheTagCannotHold)
{
    using cnethost::ValueType;
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::I16), 70000), ValueRefused);
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::U16), 1.5), ValueRefused);
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::I16, 0.1), 1.05), ValueRefused);  // between two raw steps
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::U16), "pump"), ValueRefused);
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::Str, 1, 0, 2), "ABC"), ValueRefused);
    EXPECT_THROW(EncodeTagWords(Tag(ValueType::F32), true), ValueRefused);
    EXPECT_THROW(EncodeTagBit(2), ValueRefused);
}

TEST(TagValues, DeadbandAppliesToNumbersOnly)
{
    TagConfig t = Tag(cnethost::ValueType::F32);
    t.deadband = 0.5;
    EXPECT_FALSE(ChangedBeyondDeadband(t, 10.0, 10.4));
    EXPECT_TRUE(ChangedBeyondDeadband(t, 10.0, 10.6));
    EXPECT_TRUE(ChangedBeyondDeadband(t, 10.0, "NaN"));
    t.deadband = 0;
    EXPECT_TRUE(ChangedBeyondDeadband(t, 10.0, 10.001));
    EXPECT_FALSE(ChangedBeyondDeadband(t, 10.0, 10.0));
}

TEST(LinkCounterPayload, ResponseTimesAsTheShortestTextThatReadsBack)
{
    LinkCounters c;
    for (const int us : {1234, 1235, 1234}) c.AddResponse(std::chrono::microseconds(us));
    const Json p = CountersPayload(c);
    EXPECT_EQ(p["response_ms"]["avg"].dump(), "1.234");
    EXPECT_EQ(p["response_ms"]["max"].dump(), "1.235");
}

}  // namespace
}  // namespace cnetgw
