// Typed values through a Client: the words land in the PLC where the type
// and layout put them, read back to the same values, and bad input is
// refused before any frame is sent.

#include "host/typed_operations.h"

#include "host/errors.h"
#include "sim_client_fixture.h"

namespace {

using namespace cnethost;
using hosttest::SimClientTest;

using TypedOperationsTest = SimClientTest;

TEST(TypedAddressTest, TypeFollowsTheAddressAfterAColon)
{
    const TypedAddress f = ParseTypedAddress("D100:f32");
    EXPECT_EQ(f.address.letter, 'D');
    EXPECT_EQ(f.address.number, 100);
    EXPECT_EQ(f.type, ValueType::F32);
    EXPECT_TRUE(f.typed);
    const TypedAddress bare = ParseTypedAddress("R7");
    EXPECT_EQ(bare.type, ValueType::U16);
    EXPECT_FALSE(bare.typed);
    struct Case {
        const char *text;
        const char *says;
    };
    // Each text must be refused for its own reason, so part of the message is checked as well as
    // the exception. A missing type after the colon is an unknown type, not an untyped address,
    // and M and T are known devices that cannot carry a word type.
    for (const Case &c : {Case{"D100:float", "unknown type 'float'"}, Case{"D100:", "unknown type ''"},
                          Case{"M37:i16", "holds bits"}, Case{"T5:u16", "holds bits"}, Case{"X1:i16", "unknown device"}}) {
        try {
            ParseTypedAddress(c.text);
            ADD_FAILURE() << c.text;
        } catch (const InvalidRequestError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST_F(TypedOperationsTest, ValuesLandInTheirWordsAndReadBack)
{
    const TypedAddress at = ParseTypedAddress("D100:f32");
    const std::vector<std::string> texts{"3.5", "-1.25"};
    EXPECT_EQ(WriteValues(*client, at, ParseValues(at.type, texts), {}), 4u);
    // 3.5 is 0x40600000 as a float. With the low word first, D100 takes 0x0000 and D101 takes
    // 0x4060; -1.25 is 0xBFA00000 and fills D102 and D103 the same way.
    EXPECT_EQ(Memory().Word('D', 100), 0x0000);
    EXPECT_EQ(Memory().Word('D', 101), 0x4060);
    EXPECT_EQ(Memory().Word('D', 103), 0xBFA0);
    const ValueRun run = ReadValues(*client, at, 2, {});
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_EQ(run.words.size(), 4u);
    EXPECT_EQ(FormatValue(run.format, run.values[1]), "-1.25");
    // The second value starts two words on: 100 + 1 * 2 = 102.
    EXPECT_EQ(run.AddressOf(1), 102);

    const WordLayout highFirst{WordOrder::HighFirst, false};
    const TypedAddress u = ParseTypedAddress("R10:u32");
    WriteValues(*client, u, std::vector<TypedValue>{int64_t{0x12345678}}, highFirst);
    // Words addressed as R are found under the letter S in the simulator's memory.
    EXPECT_EQ(Memory().Word('S', 10), 0x1234);
    EXPECT_EQ(std::get<int64_t>(ReadValues(*client, u, 1, highFirst).values[0]), 0x12345678);
    // The layout is not stored with the words, so reading 0x1234, 0x5678 low word first swaps the
    // halves without an error.
    EXPECT_EQ(std::get<int64_t>(ReadValues(*client, u, 1, {}).values[0]), 0x56781234);
}

TEST_F(TypedOperationsTest, TextTakesTwoCharactersAWordAndReadsBackToItsLength)
{
    const TypedAddress at = ParseTypedAddress("D200:str");
    WriteValues(*client, at, std::vector<TypedValue>{std::string("PUMP-1")}, {});
    // The first character goes in the low byte: 'P' is 0x50 and 'U' is 0x55.
    EXPECT_EQ(Memory().Word('D', 200), 0x5550);
    EXPECT_EQ(std::get<std::string>(ReadValues(*client, at, 6, {}).values[0]), "PUMP-1");
    // For str the count is in characters, not values. Three characters need two words, and the
    // fourth character read with them is dropped; asking for 20 still stops at the NUL after the
    // text.
    EXPECT_EQ(std::get<std::string>(ReadValues(*client, at, 3, {}).values[0]), "PUM");
    EXPECT_EQ(std::get<std::string>(ReadValues(*client, at, 20, {}).values[0]), "PUMP-1");
}

TEST_F(TypedOperationsTest, BadValuesAndRunsAreRefusedBeforeAnyFrame)
{
    const std::vector<std::string> twoTexts{"A", "B"};
    EXPECT_THROW(ParseValues(ValueType::Str, twoTexts), InvalidRequestError);
    const std::vector<std::string> oneBad{"1", "70000"};
    EXPECT_THROW(ParseValues(ValueType::I16, oneBad), InvalidRequestError);
    // An f64 takes four words, so this one would run from D99998 to D100001. Below, 25001 i64
    // values would need 100004 words, and an i32 at D99999 would need D100000 for its second word.
    EXPECT_THROW(ReadValues(*client, ParseTypedAddress("D99998:f64"), 1, {}), InvalidRequestError);
    EXPECT_THROW(ReadValues(*client, ParseTypedAddress("D0:i64"), 25001, {}), InvalidRequestError);
    EXPECT_THROW(ReadValues(*client, ParseTypedAddress("D0:i16"), 0, {}), InvalidRequestError);
    EXPECT_THROW(WriteValues(*client, ParseTypedAddress("D99999:i32"), std::vector<TypedValue>{int64_t{1}}, {}),
                 InvalidRequestError);
    // The first value is good, but one bad value refuses the whole write, so D0 must still be zero
    // at the end.
    EXPECT_THROW(WriteValues(*client, ParseTypedAddress("D0:i16"), std::vector<TypedValue>{int64_t{1}, 1.5}, {}),
                 InvalidRequestError);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Memory().Word('D', 0), 0);
}

}  // namespace
