// Entry and routing: the callback contract, the mode/letter table, the
// refusals for missing callbacks and slots, re-entry and threads.

#include <array>
#include <thread>

#include "driver_fixture.h"

namespace drivertest {
namespace {

// What a call did, told apart by the command of frame 0 and the decode kind;
// "" when nothing was touched at all.
struct Outcome {
    // Three letters such as RSB; empty if the call left the request and the send buffer untouched.
    std::string command;
    int decodeKind = -1;
    bool operator==(const Outcome &) const = default;
};

// strchr also finds the terminating zero of the set, so letter 0 would match every set without the
// extra test of l.
std::string LettersOf(const char *letters, uint8_t l) { return std::strchr(letters, l) && l ? "y" : ""; }

// States the routing table a second time, independent of the driver, as sets of letters per mode.
// An empty Outcome means the call must leave no trace.
Outcome Expected(uint8_t mode, uint8_t letter)
{
    const bool word = !LettersOf("DRct", letter).empty();
    const bool contacts = !LettersOf("CT", letter).empty();
    const bool bitWords = !LettersOf("HKLMY", letter).empty();
    // Not the same set as the letters that can be read: H can be read but not written, while C and
    // T are read as contacts and written as bits.
    const bool bitWrite = !LettersOf("CKLMTY", letter).empty();
    switch (mode) {
    case 0: case 10: case 11: case 12: case 13:
        if (word) return {"RSB", DECODE_WORDS};
        if (contacts) return {"RSS", DECODE_BITS};
        if (bitWords) return {"RSB", DECODE_BIT_WORDS};
        return {};
    case 1:
        if (word) return {"WSB", DECODE_NONE};
        if (bitWrite) return {"WSS", DECODE_NONE};
        return {};
    // Modes 3 and 4 serve the word letters only, so a bit letter that works in modes 0 and 1 does
    // nothing here.
    case 3: return word ? Outcome{"WSB", DECODE_NONE} : Outcome{};
    case 4: return word ? Outcome{"RSB", DECODE_WORDS} : Outcome{};
    default: return {};
    }
}

class Dispatch : public DriverTest {
protected:
    // Finds out what the driver did by comparing memory with a fill pattern. The five fields that
    // Build itself sets are put back afterwards, so any difference left in the request was made by
    // the driver.
    Outcome Observe(uint8_t mode, uint8_t letter)
    {
        std::memset(&request, kFill, sizeof request);
        std::memset(send.data(), kFill, 128);
        // The fill pattern is no meaningful bit value, so a real one is set before the snapshot is
        // taken.
        request.bitValue = 1.0;
        const DriverRequest before = request;
        EXPECT_EQ(Build(mode, letter, 40, 1), CNETDRV_RESULT_OK);
        request.mode = before.mode;
        request.device = before.device;
        request.address = before.address;
        request.count = before.count;
        request.station = before.station;
        if (std::memcmp(&before, &request, sizeof request) == 0 &&
            std::all_of(send.begin(), send.begin() + 128, [](uint8_t b) { return b == kFill; }))
            return {};
        // Byte 0 is ENQ and bytes 1 and 2 are the station, so the command stands in bytes 3 to 5.
        return {std::string(send.begin() + 3, send.begin() + 6), request.decodeKind};
    }
};

TEST_F(Dispatch, EveryModeAndLetterRoutesAsTheTableSays)
{
    for (int mode = 0; mode < 256; ++mode) {
        // These three modes do not choose by the request's letter and have tests of their own
        // below.
        if (mode == MODE_DECODE || mode == MODE_BLOCK_READ || mode == MODE_BLOCK_WRITE) continue;
        for (int letter = 0; letter < 256; ++letter) {
            // ASSERT stops at the first wrong pair; with EXPECT one routing error could print
            // thousands of failures.
            ASSERT_EQ(Observe(mode, letter), Expected(mode, letter)) << "mode " << mode << " letter " << letter;
        }
    }
}

// The request's letter is X, which no mode serves, so a frame can only be due to the block record.
// Only D and R pass; c and t, which are word letters elsewhere, do not.
TEST_F(Dispatch, BlockModesAreGatedByTheBlockRecordLetterAlone)
{
    for (int letter = 0; letter < 256; ++letter) {
        block.device = static_cast<uint8_t>(letter);
        SetBlock(1, 0, static_cast<uint8_t>(letter));
        const bool served = letter == 'D' || letter == 'R';
        // The request's own letter is not looked at: 'X' everywhere.
        const Outcome read = served ? Outcome{"RSB", DECODE_WORDS} : Outcome{};
        const Outcome write = served ? Outcome{"WSB", DECODE_NONE} : Outcome{};
        EXPECT_EQ(Observe(MODE_BLOCK_READ, 'X'), read) << letter;
        EXPECT_EQ(Observe(MODE_BLOCK_WRITE, 'X'), write) << letter;
    }
}

TEST_F(Dispatch, ReadModesTenToThirteenBuildTheSameFramesAsModeZero)
{
    // One letter from each way of reading: D as words, M as bits packed in words, T as contacts.
    for (uint8_t letter : {'D', 'M', 'T'}) {
        ASSERT_EQ(Build(MODE_READ, letter, 100, 2), CNETDRV_RESULT_OK);
        // Kept as a copy, because the next Build writes into the same send buffer.
        const std::string reference = Frame(0);
        for (uint8_t mode : {10, 11, 12, 13}) {
            ASSERT_EQ(Build(mode, letter, 100, 2), CNETDRV_RESULT_OK);
            EXPECT_EQ(Frame(0), reference);
            EXPECT_EQ(request.mode, mode) << "the driver never writes mode";
        }
    }
}

TEST_F(Dispatch, ModeDecodeRunsTheReplyHandlerWhateverTheLetters)
{
    // The write comes first so that there is a sent frame for the acknowledgement to answer. Both
    // letters are then changed to ones that are not served, and the decode must still go through.
    ASSERT_EQ(Build(MODE_WRITE, 'D', 10, 0), CNETDRV_RESULT_OK);
    request.device = 'X';
    block.device = 'Q';
    EXPECT_EQ(Decode(1, Cnet("<ACK>01WSB<ETX>")), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.replyValid, 1);
}

// Each argument must be a distinct slot, in the order the callback names
// them; the spare slots are bound and never read.
std::array<void *, 7> seenSlots;
int seenCalls = 0;
void RecordSlots(uint8_t **a, DriverRequest **b, uint8_t **c, BlockRecord **d, void **e, void **f, void **g)
{
    ++seenCalls;
    // Keeps the addresses of the slots themselves, not what they point to, so the test can tell
    // them apart.
    seenSlots = {a, b, c, d, e, f, g};
    HostRecords &r = *boundRecords;
    *a = r.sendBuffer;
    *b = r.request;
    *c = r.receiveBuffer;
    *d = r.blockRecord;
    *e = *f = *g = reinterpret_cast<void *>(1);  // never dereferenced
}

TEST_F(Dispatch, CallsTheCallbackOnceEvenForModesThatDoNothing)
{
    for (uint8_t mode : {7, 8, 9, 14, 200, 255}) {
        seenCalls = 0;
        request.mode = mode;
        // Taken after the mode is set, so the comparison covers the whole record, mode included.
        const DriverRequest before = request;
        EXPECT_EQ(LoadDllFun()(RecordSlots), CNETDRV_RESULT_OK);
        EXPECT_EQ(seenCalls, 1);
        EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0);
        // Compares all 21 pairs; if two arguments shared a slot, one binding would overwrite the
        // other.
        for (size_t i = 0; i < seenSlots.size(); ++i)
            for (size_t j = i + 1; j < seenSlots.size(); ++j) EXPECT_NE(seenSlots[i], seenSlots[j]);
    }
}

TEST_F(Dispatch, SlotsTheCallbackLeavesAloneKeepTheirValues)
{
    ASSERT_EQ(Build(MODE_READ, 'D', 100, 1), CNETDRV_RESULT_OK);  // binds all slots
    // This callback fills a single slot, so the send buffer must still be known from the call
    // before. The lambda captures nothing, which lets it convert to a plain function pointer.
    auto bindOnlyRequest = [](uint8_t **, DriverRequest **request, uint8_t **, BlockRecord **, void **,
                              void **, void **) { *request = boundRecords->request; };
    // Wipes the first frame, so the text checked below must come from the second call. Mode,
    // letter, count and station are still those of the first Build.
    std::memset(send.data(), kFill, 32);
    request.address = 200;
    EXPECT_EQ(LoadDllFun()(bindOnlyRequest), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01RSB08%DW0020001<EOT>"));
}

TEST_F(Dispatch, NoCallbackIsRefusedAndTouchesNothing)
{
    // The request would otherwise be valid, so the refusal can only be due to the missing
    // callback.
    request.mode = MODE_READ;
    request.device = 'D';
    const DriverRequest before = request;
    EXPECT_EQ(LoadDllFun()(nullptr), CNETDRV_RESULT_NO_CALLBACK);
    EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0);
}

TEST_F(Dispatch, UnboundSlotsAreRefusedWithoutBeingDereferenced)
{
    records.request = nullptr;
    EXPECT_EQ(Call(), CNETDRV_RESULT_UNBOUND);
    records.request = &request;

    struct Case { uint8_t mode; uint8_t letter; const char *what; };
    const Case cases[] = {
        {MODE_READ, 'D', "word read"},
        {MODE_WRITE, 'M', "bit write"},
        {MODE_BLOCK_READ, 'D', "block read"},
    };
    for (const Case &c : cases) {
        // GoogleTest runs SetUp once per test, so it is called by hand to give each case fresh
        // records and bindings.
        SetUp();
        records.sendBuffer = nullptr;
        request.bitValue = 1.0;
        block.device = 'D';
        DriverRequest before = request;
        EXPECT_EQ(Build(c.mode, c.letter, 0, 1), CNETDRV_RESULT_UNBOUND) << c.what;
        // The snapshot is brought up to date with what Build sets and with the two fields the
        // refusal resets to 0. Any other change to the request makes the comparison fail.
        before.mode = c.mode, before.device = c.letter, before.address = 0, before.count = 1, before.station = 1;
        before.frameCount = 0;
        before.currentFrame = 0;
        EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0) << "only frameCount and currentFrame";
    }

    SetUp();
    records.blockRecord = nullptr;
    EXPECT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 1), CNETDRV_RESULT_UNBOUND);
    EXPECT_EQ(request.frameCount, 0);
    EXPECT_EQ(Build(MODE_BLOCK_READ, 'D', 0, 1), CNETDRV_RESULT_UNBOUND);

    SetUp();
    records.receiveBuffer = nullptr;
    // Starts at 1 so that the 0 below shows the refused decode withdrawing an earlier verdict.
    request.replyValid = 1;
    EXPECT_EQ(Decode(1, ""), CNETDRV_RESULT_UNBOUND);
    EXPECT_EQ(request.replyValid, 0);

    SetUp();
    records.sendBuffer = nullptr;
    EXPECT_EQ(Build(MODE_READ, 'X', 0, 1), CNETDRV_RESULT_OK) << "an unserved letter needs no buffer";
    // The value from SetUp is still there: an unserved letter returns before frameCount is reset,
    // unlike the refusals above.
    EXPECT_EQ(request.frameCount, 0xA5A5);
}

// Held outside the test because the callback is a plain function and gets no context argument.
int32_t nestedResult = 0;
void CallDriverAgain(uint8_t **a, DriverRequest **b, uint8_t **c, BlockRecord **d, void **e, void **f, void **g)
{
    // Calls the driver again while the outer call is still waiting for its slots, and passes
    // itself, so without the refusal it would recurse without end. The records are bound only
    // afterwards, which lets the outer call finish.
    nestedResult = LoadDllFun()(CallDriverAgain);
    BindRecords(a, b, c, d, e, f, g);
}

TEST_F(Dispatch, ACallFromInsideTheCallbackIsRefusedAndTheOuterCallGoesOn)
{
    request.mode = MODE_READ;
    request.device = 'D';
    request.address = 100;
    request.count = 10;
    request.station = 1;
    EXPECT_EQ(LoadDllFun()(CallDriverAgain), CNETDRV_RESULT_OK);
    EXPECT_EQ(nestedResult, CNETDRV_RESULT_NESTED_CALL);
    EXPECT_EQ(records.callbackCalls, 1) << "only the outer call bound the records";
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01RSB08%DW001000A<EOT>"));
}

TEST(DispatchThreads, EachThreadWorksOnTheRecordsItsOwnCallbackBound)
{
    // Each worker keeps its records on its own stack and rebuilds the request every round. The
    // block record stays null, as a word read does not use it.
    auto worker = [](int station, std::string *failure) {
        DriverRequest request{};
        std::vector<uint8_t> send(64), receive(64);
        HostRecords records{send.data(), &request, receive.data(), nullptr, 0};
        boundRecords = &records;
        for (int i = 0; i < 2000 && failure->empty(); ++i) {
            request = {};
            request.mode = MODE_READ;
            request.device = 'D';
            request.station = static_cast<uint8_t>(station);
            // The address changes every round and the station differs per thread, so no frame is
            // expected twice and one from another thread or round is noticed.
            request.address = i;
            request.count = 1;
            LoadDllFun()(BindRecords);
            char expected[32];
            // Station 2 in round 7 expects 02RSB08%DW0000701 between ENQ and EOT, 19 bytes in all.
            std::snprintf(expected, sizeof expected, "\x05%02XRSB08%%DW%05d01\x04", station, i);
            if (std::string(send.begin(), send.begin() + 19) != expected) *failure = "station " + std::to_string(station);
        }
    };
    std::string failures[4];
    std::vector<std::thread> threads;
    // Every thread gets a string of its own to report into, and these are read only after all
    // threads have been joined.
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1, &failures[t]);
    for (auto &t : threads) t.join();
    for (const auto &f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace drivertest
