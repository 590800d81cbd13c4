// The write log's lines (outside text quoted safely and short), its
// rotation by size, and appends from several threads at once.
#include "gateway/write_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace cnetgw {
namespace {

// Write records go through WriteLogLine or a WriteLog in a temporary folder, and the text that
// comes out is parsed back as JSON and compared. Record supplies the writes, differing mainly by
// tag, so a tag found in a file tells which write it came from. Lines returns one value per line
// in file order. The rotation and thread tests rely on this to show that lines are neither cut,
// lost nor mixed.
std::vector<Json> Lines(const std::string &path)
{
    std::vector<Json> lines;
    std::ifstream in(path);
    // With exceptions turned off, a damaged line becomes a discarded value that is not an object,
    // so a test can report it instead of ending in a parse error.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

WriteRecord Record(std::string tag, Json result = {{"result", "ok"}})
{
    return {.origin = {.surface = "mqtt"}, .tag = std::move(tag), .asked = Json(1), .words = std::vector<uint16_t>{1},
            .bit = std::nullopt, .result = std::move(result)};
}

TEST(WriteLogLine, QuotesOutsideTextAsValidShortJson)
{
    struct Case {
        const char *what;
        WriteRecord record;
        std::function<void(const Json &)> check;
    };
    // Each invalid byte becomes one U+FFFD, three bytes in UTF-8, so two bad bytes give two of
    // them. Text of 5000 characters is cut to exactly 256.
    const Case cases[] = {
        {"a tag that is not UTF-8", Record("t\xff\xfe"), [](const Json &l) { EXPECT_EQ(l["tag"], "t\xEF\xBF\xBD\xEF\xBF\xBD"); }},
        {"a long tag", Record(std::string(5000, 'x')), [](const Json &l) { EXPECT_EQ(l["tag"].get<std::string>().size(), 256u); }},
        {"a long asked string",
         [] {
             // Record always asks for 1, so the long value is put in afterwards.
             WriteRecord r = Record("t");
             r.asked = std::string(5000, 'v');
             return r;
         }(),
         [](const Json &l) { EXPECT_EQ(l["asked"].get<std::string>().size(), 256u); }},
        {"a read-back value", Record("t", {{"result", "ok"}, {"value", 12.5}}),
         [](const Json &l) {
             // The result's "value" is logged as read_back, beside the value asked for and not in
             // place of it.
             EXPECT_EQ(l["read_back"], 12.5);
             EXPECT_EQ(l["asked"], 1);
         }},
        {"no result object", Record("t", Json()), [](const Json &l) { EXPECT_EQ(l["result"], "unknown"); }},
        {"the PLC's refusal", Record("t", {{"result", "error"}, {"error", "no"}, {"code", "7132"}}),
         [](const Json &l) {
             EXPECT_EQ(l["result"], "error");
             EXPECT_EQ(l["code"], "7132");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The time is in milliseconds since the Unix epoch: the final 412 becomes the fraction,
        // and the clock time is UTC.
        const std::string text = WriteLogLine(c.record, 1'798'081'927'412);
        // A line break inside a record would split it in two for anyone reading the file line by
        // line.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        const Json line = Json::parse(text, nullptr, false);
        ASSERT_TRUE(line.is_object()) << text;
        EXPECT_EQ(line["time"], "2026-12-24T03:12:07.412Z");
        EXPECT_EQ(line["surface"], "mqtt");
        c.check(line);
    }
}

TEST(WriteLog, RotatesBySizeKeepingTheNewestFiles)
{
    testing_support::TempFolder dir;
    const std::string path = dir / "writes.log";
    {
        // The inner scope destroys the log before its files are examined.
        WriteLog log({.path = path, .maxSize = 1000, .keep = 2});
        for (int i = 0; i < 100; ++i) log.Append(Record("tag" + std::to_string(i)));
        EXPECT_EQ(log.Failures(), 0u);
    }
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"writes.log", "writes.log.1", "writes.log.2"}));
    std::vector<Json> kept;
    // Oldest file first, so that the kept lines join up in the order they were written.
    for (const char *name : {"writes.log.2", "writes.log.1", "writes.log"}) {
        EXPECT_LE(std::filesystem::file_size(dir / name), 1000u) << name;
        for (const Json &line : Lines(dir / name)) kept.push_back(line);
    }
    // With 20 lines kept, for example, the loop below expects tag80 first and tag99 last.
    ASSERT_GT(kept.size(), 6u);
    // The newest lines, in order, none cut: the last file ends with the last write.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i]["tag"], "tag" + std::to_string(100 - kept.size() + i));

    // Reopened, it goes on from the size that is there.
    WriteLog({.path = path, .maxSize = 1000, .keep = 2}).Append(Record("again"));
    EXPECT_EQ(Lines(path).back()["tag"], "again");
    // Counting from zero after reopening could let the file pass its limit.
    EXPECT_LE(std::filesystem::file_size(path), 1000u);
}

TEST(WriteLog, LinesFromManyThreadsStayWhole)
{
    testing_support::TempFolder dir;
    const std::string path = dir / "writes.log";
    // A limit of 1 MiB leaves room for all 800 short lines, so rotation cannot remove any.
    WriteLog log({.path = path, .maxSize = 1 << 20, .keep = 1});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.Append(Record(std::to_string(t) + "/" + std::to_string(i)));
        });
    for (auto &t : threads) t.join();
    const std::vector<Json> lines = Lines(path);
    ASSERT_EQ(lines.size(), 800u);
    std::set<std::string> tags;
    for (const Json &line : lines) {
        ASSERT_TRUE(line.is_object());
        tags.insert(line["tag"].get<std::string>());
    }
    // As many different tags as lines means no write was lost or logged twice.
    EXPECT_EQ(tags.size(), 800u);
}

TEST(WriteLog, AFileThatCannotBeOpenedIsRefusedByName)
{
    testing_support::TempFolder dir;
    const std::string path = dir / "no-such-folder/writes.log";
    try {
        WriteLog log({.path = path});
        FAIL() << "opened " << path;
    } catch (const std::runtime_error &e) {
        // An exception of another type is not caught here and fails the test too.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace cnetgw
