// Words to published values and back: types, scale and offset, and the
// values a tag must refuse rather than write something else.

#include <gtest/gtest.h>

#include "gateway/payload.h"
#include "gateway/tag_types.h"
#include "gateway/tag_value.h"
#include "gateway/write_path.h"

namespace cnetgw {
namespace {

// Builds the config for one table row. Every field not set here keeps the default of TagConfig,
// and the fixed name is the one the refusal messages further down are expected to quote. The
// length counts characters, two to a word, and matters to the Str rows.
TagConfig Tag(cnethost::ValueType type, double scale = 1, double offset = 0, int length = 0)
{
    TagConfig t;
    t.name = "press/setpoint";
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
    // Words come low word first, and text low byte first: 0x4B4F is 'O' (0x4F) and then 'K'
    // (0x4B). Scaling is raw * scale + offset, so 100 * 0.1 + 5 gives 15.0. In doubles 1852 * 0.1
    // comes to 185.20000000000002, which is why the result is cut to 15 digits before it is
    // compared with 185.2.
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
        {"text bytes past ASCII escaped", Tag(ValueType::Str, 1, 0, 4), {0x6163, 0xE966}, "caf\\xE9"},
        {"a backslash doubled, a NUL within shown", Tag(ValueType::Str, 1, 0, 4), {0x5C41, 0x4200}, "A\\\\\\x00B"},
    };
    for (const Decoded &c : cases) {
        const Reading r = DecodeTagWords(c.tag, c.words);
        EXPECT_FALSE(r.problem) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what << ": " << r.value.dump();
        // Json counts 15 and 15.0 as equal, so the value check alone would let an integer pass for
        // a float. The type is part of what subscribers see: scaled tags give floats, unscaled
        // integer tags give integers.
        EXPECT_EQ(r.value.type(), c.value.type()) << c.what;
    }
}

TEST(TagValues, WordsHoldingNoBcdNumberAreAProblemNotAValue)
{
    // The third hex digit is A, which is no decimal digit. The reading then carries a problem and
    // a null value, not a number made from the digits that do fit.
    const Reading r = DecodeTagWords(Tag(cnethost::ValueType::Bcd16), std::vector<uint16_t>{0x12A4});
    ASSERT_TRUE(r.problem);
    EXPECT_TRUE(r.value.is_null());
}

// Encoding undoes the scaling: (15.0 - 5) / 0.1 is the raw 100. Numbers may also arrive as hex
// text, and -2 as an i32 is 0xFFFFFFFE, sent low word first.
TEST(TagValues, EncodeThroughScaleAndType)
{
    using cnethost::ValueType;
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I16, 0.1, 5), 15.0), std::vector<uint16_t>{100});
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::U16), "0x10"), std::vector<uint16_t>{16});
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I32), -2), (std::vector<uint16_t>{0xFFFE, 0xFFFF}));
    // Five characters need three words, and all three come back although "AB" fills only one. The
    // NUL padding overwrites whatever longer text the registers held before.
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::Str, 1, 0, 5), "AB"), (std::vector<uint16_t>{0x4241, 0, 0}));
    EXPECT_TRUE(EncodeTagBit(true));
    // The text "0" means off; taking any non-empty string as true would break this.
    EXPECT_FALSE(EncodeTagBit("0"));
    EXPECT_TRUE(EncodeTagBit("ON"));  // a Home Assistant switch's own payloads
    EXPECT_FALSE(EncodeTagBit("OFF"));
}

// A tag of text takes a plain payload as its text; others read it as JSON.
TEST(TagValues, APlainPayloadIsTheTextOfATextTag)
{
    // The text flag decides how a bare payload is read, but a JSON string still loses its quotes
    // and an object with "value" is still unwrapped. With the flag off, 0042 is no valid JSON
    // because of its leading zeros, so it falls back to the string "0042" while 42 becomes a
    // number.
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

TEST(TagValues, RefuseWhatTheTagCannotHoldSayingWhyInTheTagsUnits)
{
    using cnethost::ValueType;
    // A megabyte of digits, to show that an oversized payload is refused as a number and is not
    // copied whole into the message.
    const std::string huge(1 << 20, '7');
    // Limits are quoted after scaling: an i16 at 0.1 runs from -32768 * 0.1 = -3276.8 to 3276.7,
    // and a u16 at 0.5 with offset 10 starts at 0 * 0.5 + 10 = 10. A value between steps is
    // refused, not rounded: 1.05 / 0.1 is 10.5. The accented word is five bytes in a tag of eight
    // characters, so its bytes are the reason for refusal, not its length.
    const struct {
        TagConfig tag;
        Json value;
        std::string why;  // a part of the message
    } cases[] = {
        {Tag(ValueType::I16, 0.1), 99999, "99999 is above 3276.7, the most press/setpoint holds"},
        {Tag(ValueType::I16, 0.1), -99999.5, "-99999.5 is below -3276.8, the least press/setpoint holds"},
        {Tag(ValueType::U16, 0.5, 10), 5, "5 is below 10, the least"},
        {Tag(ValueType::I16), 70000, "70000 is above 32767, the most"},
        {Tag(ValueType::Bcd16), -1, "-1 is below 0"},
        {Tag(ValueType::U16), 1.5, "not a whole number"},
        {Tag(ValueType::I16, 0.1), 1.05, "falls between two steps of 0.1 of press/setpoint"},
        {Tag(ValueType::U16), "pump", "pump"},
        {Tag(ValueType::U16), huge, "too long for a number"},
        {Tag(ValueType::I16, 0.1), "12,5", "'12,5' is not a number"},
        {Tag(ValueType::Str, 1, 0, 2), "ABC", "'ABC' is longer than the 2 characters press/setpoint holds"},
        {Tag(ValueType::Str, 1, 0, 8), "caf\xC3\xA9", "caf\\xC3\\xA9"},
        {Tag(ValueType::Str, 1, 0, 2), 12, "a str tag takes text, not 12"},
        {Tag(ValueType::F32), true, "takes a number, not true"},
        {Tag(ValueType::F32), 1e39, "is above 3.40282346638529e+38"},
        {Tag(ValueType::U16), Json::array({huge}), "takes a number, not"},
    };
    for (const auto &c : cases) {
        try {
            EncodeTagWords(c.tag, c.value);
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining rows
            // still run, and the cut to 40 characters keeps the huge value out of the test log.
            ADD_FAILURE() << "taken: " << c.value.dump().substr(0, 40);
        } catch (const ValueRefused &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
            EXPECT_LT(what.size(), 200u) << "a message quotes a short prefix";
        }
    }
    // A bit takes 0 or 1 as a number; 2 is refused instead of counting as true.
    EXPECT_THROW(EncodeTagBit(2), ValueRefused);
    // The edges themselves are values.
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I16, 0.1), 3276.7), std::vector<uint16_t>{32767});
    // INT64_MAX has no exact double: the nearest is 2^63, one past the range. It has to stay an
    // integer on its way through the range check to be accepted. Only the word count is checked
    // here, 64 / 16 = 4.
    EXPECT_EQ(EncodeTagWords(Tag(ValueType::I64), INT64_MAX).size(), 4u);
}

// With a deadband of 0.5, a move of 0.4 is no change and one of 0.6 is. Going from a number to the
// text "NaN" has no distance to measure, so it counts as a change. A deadband of 0 lets through
// any difference, but not an equal value.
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

// values = {0 = "stopped", ...}: the PLC's number goes out as its name, a
// name (or a number the map names) comes back as that number's words, and
// nothing else is written or published as a value.
TagConfig Enumeration(cnethost::ValueType type, std::map<int64_t, std::string> values)
{
    TagConfig t = Tag(type);
    t.name = "pump/mode";
    t.values = std::move(values);
    return t;
}

TEST(TagValues, AnEnumerationPublishesTheNameOfTheNumber)
{
    using cnethost::ValueType;
    const TagConfig mode = Enumeration(ValueType::U16, {{0, "stopped"}, {1, "running"}, {2, "fault"}});
    // 70000 is 0x00011170, so its words are 0x1170 and then 0x0001. Together with -1 it shows that
    // the name is looked up by the full signed 32-bit number, not by one word.
    const TagConfig wide = Enumeration(ValueType::I32, {{-1, "off"}, {70000, "far"}});
    const struct {
        const char *what;
        // A reference, so mode and wide must outlive the table.
        const TagConfig &tag;
        std::vector<uint16_t> words;
        Json value;           // null: bad, with the problem
        const char *problem;
    } cases[] = {
        {"a named number", mode, {1}, "running", ""},
        {"the first", mode, {0}, "stopped", ""},
        {"a number the map does not name", mode, {7}, nullptr, "value 7 has no name in the map"},
        {"a negative i32", wide, {0xFFFF, 0xFFFF}, "off", ""},
        {"an i32 past 16 bits", wide, {0x1170, 0x0001}, "far", ""},
        {"an i32 the map does not name", wide, {0xFFFE, 0xFFFF}, nullptr, "value -2 has no name in the map"},
    };
    for (const auto &c : cases) {
        const Reading r = DecodeTagWords(c.tag, c.words);
        EXPECT_EQ(r.value, c.value) << c.what;
        // A reading without a problem compares as "", so one check covers both the good rows and
        // the bad ones.
        EXPECT_EQ(r.problem.value_or(""), c.problem) << c.what;
        // The raw words are kept exactly when the reading is good; a bad reading leaves them
        // empty.
        EXPECT_EQ(r.words.empty(), r.problem.has_value()) << c.what;
    }
}

TEST(TagValues, AnEnumerationTakesANameOrANumberOfTheMapAndNothingElse)
{
    using cnethost::ValueType;
    const TagConfig mode = Enumeration(ValueType::U16, {{0, "stopped"}, {1, "running"}, {2, "fault"}});
    const TagConfig wide = Enumeration(ValueType::I32, {{-1, "off"}, {70000, "far"}});
    const struct {
        const TagConfig &tag;
        Json asked;
        std::vector<uint16_t> words;
    } taken[] = {
        {mode, "running", {1}}, {mode, "fault", {2}}, {mode, 0, {0}}, {wide, "off", {0xFFFF, 0xFFFF}},
        {wide, 70000, {0x1170, 0x0001}},
    };
    for (const auto &c : taken) EXPECT_EQ(EncodeTagWords(c.tag, c.asked), c.words) << c.asked.dump();
    // The choices are listed in order of their numbers, as the std::map holds them, each name
    // followed by its number in brackets.
    const std::string choices = "\"stopped\" (0), \"running\" (1), \"fault\" (2)";
    // Names match by exact case, and a number must be a JSON integer: the string "1" and the float
    // 1.0 are both refused although 1 is in the map. The rows with the long message check the
    // whole list of choices, the others only its opening phrase.
    const struct {
        Json asked;
        std::string message;
    } refused[] = {
        {"Running", "\"Running\" is not one of the values of pump/mode: " + choices},
        {7, "7 is not one of the values of pump/mode: " + choices},
        {"1", "\"1\" is not one of the values of pump/mode: " + choices},
        {1.0, "is not one of the values"},
        {true, "is not one of the values"},
        {"", "is not one of the values"},
        {Json::array({"running"}), "is not one of the values"},
    };
    for (const auto &c : refused) {
        try {
            EncodeTagWords(mode, c.asked);
            ADD_FAILURE() << "taken: " << c.asked.dump();
        } catch (const ValueRefused &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A plain payload is a name, however it reads as JSON; a number goes in
    // a JSON request.
    EXPECT_TRUE(TextTag(mode));
    EXPECT_EQ(ParseWriteRequest("running", true).value, "running");
    // The number stays a number here, which is what lets the encoder look it up. Sent as a plain
    // payload it would arrive as text and be refused, like "1" above.
    EXPECT_EQ(ParseWriteRequest(R"({"value":2})", true).value, 2);
}

TEST(TagValues, ALongEnumerationListsSomeOfItsChoices)
{
    // Each name is at least 56 characters, so listing all 300 would take over 17,000. The message
    // must stop early, yet still say how many there are.
    std::map<int64_t, std::string> values;
    for (int i = 0; i < 300; ++i) values[i] = "step " + std::to_string(i) + std::string(50, 'x');
    try {
        EncodeTagWords(Enumeration(cnethost::ValueType::U16, values), "none");
        ADD_FAILURE() << "taken";
    } catch (const ValueRefused &e) {
        EXPECT_NE(std::string(e.what()).find("... (300 in all)"), std::string::npos) << e.what();
        EXPECT_LT(std::string(e.what()).size(), 1000u);
    }
}

// bit = N: bit N of the tag's integer, as true or false; never written.
TEST(TagValues, ABitOfAWordIsTheBitOfTheTagsInteger)
{
    using cnethost::ValueType;
    // Bits count from the least significant bit of the assembled integer, so the word order
    // decides which register holds one. Bit 17 is bit 1 of the high word (0x0002): the second
    // register when low-first, the first when high-first.
    auto bit = [](ValueType type, int n, cnethost::WordOrder order = cnethost::WordOrder::LowFirst) {
        TagConfig t = Tag(type);
        t.bit = n;
        t.format.order = order;
        return t;
    };
    const struct {
        const char *what;
        TagConfig tag;
        std::vector<uint16_t> words;
        bool value;
    } cases[] = {
        {"bit 3 set", bit(ValueType::U16, 3), {0x0008}, true},
        {"bit 3 clear, the others set", bit(ValueType::U16, 3), {0xFFF7}, false},
        {"bit 15 of a negative i16", bit(ValueType::I16, 15), {0x8000}, true},
        {"bit 17 of a u32 is in its high word", bit(ValueType::U32, 17), {0x0000, 0x0002}, true},
        {"high-first: the high word comes first", bit(ValueType::U32, 17, cnethost::WordOrder::HighFirst),
         {0x0002, 0x0000}, true},
        {"bit 63 of an i64", bit(ValueType::I64, 63), {0, 0, 0, 0x8000}, true},
        {"hex", bit(ValueType::Hex, 0), {0x0001}, true},
    };
    for (const auto &c : cases) {
        const Reading r = DecodeTagWords(c.tag, c.words);
        EXPECT_FALSE(r.problem) << c.what;
        EXPECT_EQ(r.value, Json(c.value)) << c.what;
        // The reading keeps the whole words, not just the selected bit.
        EXPECT_EQ(r.words, c.words) << c.what;
    }
    // The encoder gets only the tag and the value, so it cannot know the other fifteen bits of the
    // word it would have to write.
    EXPECT_THROW(EncodeTagWords(bit(ValueType::U16, 3), true), ValueRefused);
    EXPECT_FALSE(TextTag(bit(ValueType::U16, 3)));
    // Without a bit a hex tag decodes to text such as "0x00FF". With one its value is a boolean,
    // so a plain payload must not be taken as text.
    EXPECT_FALSE(TextTag(bit(ValueType::Hex, 3)));
}

TEST(LinkCounterPayload, ResponseTimesAsTheShortestTextThatReadsBack)
{
    // The sum is 3703 us, so the average is 1234.33 us and goes out as 1.234 ms, in whole
    // microseconds. The dumped text is compared because stray digits in the payload are what this
    // guards against.
    LinkCounters c;
    for (const int us : {1234, 1235, 1234}) c.AddResponse(std::chrono::microseconds(us));
    const Json p = CountersPayload(c);
    EXPECT_EQ(p["response_ms"]["avg"].dump(), "1.234");
    EXPECT_EQ(p["response_ms"]["max"].dump(), "1.235");
}

TEST(LinkCounterPayload, EachStationSaysItsStateAndAFailingOneSinceWhenAndWhy)
{
    LinkCounters c;
    // Station 1 still holds an old error, which must not show while it answers. Station 2 has the
    // zero time, which is still printed as a real moment, the epoch.
    c.stations = {{.station = 1, .state = StationCounters::State::Answering, .since = {}, .lastError = "old"},
                  {.station = 2, .state = StationCounters::State::Failing, .since = WallTime{}, .lastError = "no reply"},
                  {.station = 3, .state = StationCounters::State::Unpolled, .since = {}, .lastError = {}}};
    // The whole text is compared, so the order of the keys counts too: state, since, error is not
    // alphabetical and relies on Json keeping the order of insertion.
    EXPECT_EQ(CountersPayload(c)["stations"].dump(),
              R"({"1":{"state":"answering"},"2":{"state":"failing","since":"1970-01-01T00:00:00.000+00:00","error":"no reply"},)"
              R"("3":{"state":"unpolled"}})");
}

}  // namespace
}  // namespace cnetgw
