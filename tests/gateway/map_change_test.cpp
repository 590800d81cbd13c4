// What a reload keeps: links and tags matched by name, a link kept when its
// settings are the same (whatever happens to its tags), a tag kept when its
// definition and its link's settings are the same, and no change for a map
// that only moved things around in the file.

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/map_change.h"

namespace cnetgw {
namespace {

using L = MapChange::Link;
using T = MapChange::Tag;

// Composes TOML maps from text pieces, parses a before and an after version and checks what
// CompareMaps reports for each link and tag name. The two builders supply the pieces, which the
// cases join by plain concatenation, so a table's extra keys have to follow it directly, before
// the next table header. One test fills a MapChange by hand to check the keep rules and the
// summary apart from the parser. The last test parses each variant separately and compares only
// the texts that ValueDefinition returns.
std::string Link(const std::string &name, const std::string &extra = "")
{
    return "[[link]]\nname = \"" + name + "\"\ntcp = \"127.0.0.1:4001\"\nstations = [1]\n" + extra;
}

// `extra` holds whole key lines, each with its own newline, because the next piece is appended
// straight after it. No station is written here; a case that needs one adds it through `extra`.
std::string Tag(const std::string &name, const std::string &link, const std::string &address,
                const std::string &extra = "")
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\naddress = \"" + address + "\"\n" + extra;
}

// The expected maps must name each link and tag found in either text, removed ones too: they are
// compared as a whole, so a missing or surplus name fails the case.
struct Case {
    const char *what;
    std::string before, after;
    std::map<std::string, L> links;
    std::map<std::string, T> tags;
};

TEST(MapChange, SaysWhatAReloadKeepsAndWhatStartsOver)
{
    // Both links have the same endpoint and station and differ only in name, so the rename case
    // shows that equal settings do not make two links match.
    const std::string a = Link("a"), b = Link("b");
    // When b and u are put in front, a moves from link index 0 to 1 and t from tag index 0 to 1,
    // yet both must stay Unchanged; a comparison by index would fail there. In the time-out case
    // the text of t is identical on both sides, and it is Changed only because its link is.
    const Case cases[] = {
        {"the same map", a + Tag("t", "a", "D0"), a + Tag("t", "a", "D0"), {{"a", L::Unchanged}}, {{"t", T::Unchanged}}},
        {"the same map moved down the file by a comment", a + Tag("t", "a", "D0"),
         "# pumps\n\n" + a + "\n" + Tag("t", "a", "D0"), {{"a", L::Unchanged}}, {{"t", T::Unchanged}}},
        {"a tag added and one removed: the link is kept with other tags", a + Tag("t", "a", "D0") + Tag("old", "a", "D1"),
         a + Tag("t", "a", "D0") + Tag("new", "a", "D2"), {{"a", L::Retagged}},
         {{"t", T::Unchanged}, {"old", T::Removed}, {"new", T::Added}}},
        {"a tag's address", a + Tag("t", "a", "D0"), a + Tag("t", "a", "D1"), {{"a", L::Retagged}}, {{"t", T::Changed}}},
        {"a tag's type", a + Tag("t", "a", "D0"), a + Tag("t", "a", "D0", "type = \"i16\"\n"), {{"a", L::Retagged}},
         {{"t", T::Changed}}},
        {"a tag's scale", a + Tag("t", "a", "D0"), a + Tag("t", "a", "D0", "scale = 0.1\n"), {{"a", L::Retagged}},
         {{"t", T::Changed}}},
        {"a tag's enumeration", a + Tag("t", "a", "D0", "values = {0 = \"off\", 1 = \"on\"}\n"),
         a + Tag("t", "a", "D0", "values = {0 = \"off\", 1 = \"running\"}\n"), {{"a", L::Retagged}}, {{"t", T::Changed}}},
        {"a tag's bit of its word", a + Tag("t", "a", "D0", "bit = 3\n"), a + Tag("t", "a", "D0", "bit = 4\n"),
         {{"a", L::Retagged}}, {{"t", T::Changed}}},
        {"a tag moved to another link: both links see it go and come", a + b + Tag("t", "a", "D0"),
         a + b + Tag("t", "b", "D0"), {{"a", L::Retagged}, {"b", L::Retagged}}, {{"t", T::Changed}}},
        {"a link's time-out: its tags start over too", a + Tag("t", "a", "D0"),
         Link("a", "timeout = \"300ms\"\n") + Tag("t", "a", "D0"), {{"a", L::Changed}}, {{"t", T::Changed}}},
        {"a link's endpoint", a + Tag("t", "a", "D0"),
         "[[link]]\nname = \"a\"\ntcp = \"127.0.0.1:4002\"\nstations = [1]\n" + Tag("t", "a", "D0"),
         {{"a", L::Changed}}, {{"t", T::Changed}}},
        {"a link added before the kept one (every index moves)", a + Tag("t", "a", "D0"),
         b + a + Tag("u", "b", "D0") + Tag("t", "a", "D0"), {{"a", L::Unchanged}, {"b", L::Added}},
         {{"t", T::Unchanged}, {"u", T::Added}}},
        {"a link and its tags removed", a + b + Tag("t", "a", "D0") + Tag("u", "b", "D0"), a + Tag("t", "a", "D0"),
         {{"a", L::Unchanged}, {"b", L::Removed}}, {{"t", T::Unchanged}, {"u", T::Removed}}},
        {"a link renamed is another link", a + Tag("t", "a", "D0"), b + Tag("t", "b", "D0"),
         {{"a", L::Removed}, {"b", L::Added}}, {{"t", T::Changed}}},
        {"the gateway's own settings touch no link or tag", a + Tag("t", "a", "D0"),
         "[gateway]\npublish_every = \"10s\"\n" + a + Tag("t", "a", "D0"), {{"a", L::Unchanged}}, {{"t", T::Unchanged}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file names differ on purpose of no case: a pair of equal maps must come out
        // Unchanged in spite of them, and a parse error shows which side it came from.
        const MapChange change = CompareMaps(ParseConfig(c.before, "before.toml"), ParseConfig(c.after, "after.toml"));
        EXPECT_EQ(change.links, c.links);
        EXPECT_EQ(change.tags, c.tags);
    }
}

// Holds one name for each state, so every answer of the keep rules is checked without depending on
// how CompareMaps reached it.
TEST(MapChange, KeepsWhatIsUnchangedOrOnlyRetagged)
{
    MapChange change;
    change.links = {{"a", L::Unchanged}, {"b", L::Retagged}, {"c", L::Changed}, {"d", L::Added}, {"e", L::Removed}};
    change.tags = {{"t", T::Unchanged}, {"u", T::Changed}, {"v", T::Added}, {"w", T::Removed}};
    EXPECT_TRUE(change.KeepsLink("a") && change.KeepsLink("b"));
    // "x" is in neither map: an unknown name must count as not kept.
    EXPECT_FALSE(change.KeepsLink("c") || change.KeepsLink("d") || change.KeepsLink("e") || change.KeepsLink("x"));
    EXPECT_TRUE(change.KeepsTag("t"));
    EXPECT_FALSE(change.KeepsTag("u") || change.KeepsTag("v") || change.KeepsTag("w") || change.KeepsTag("x"));
    // Links count as kept when Unchanged or Retagged (a, b) and as started anew when Changed or
    // Added (c, d). Tags have added and changed counted apart, and a count of one takes the
    // singular "tag".
    EXPECT_EQ(change.Summary(), "2 links kept, 2 started anew, 1 removed; 1 tag kept, 1 added, 1 changed, 1 removed");
}

// What a tag's value is made of survives a restart as text: the same for
// what does not change the value, another one for what does.
TEST(ValueDefinition, ChangesWithWhatMakesTheValueOnly)
{
    const std::string base = Link("l") + Tag("t", "l", "D10");
    // Parses afresh on each call, so equal texts come from two separate configs. It looks at the
    // first tag only, and at(0) throws if a map has none.
    const auto definition = [](const std::string &map) {
        const GatewayConfig config = ParseConfig(map, "map.toml");
        return ValueDefinition(config, config.tags.at(0));
    };
    const std::string before = definition(base);
    const struct {
        const char *what;
        std::string map;
        bool same;
    } cases[] = {
        {"a comment, a unit, an interval, writable", "# note\n" + Link("l") + Tag("t", "l", "D10", "unit = \"V\"\ninterval = \"5s\"\nwritable = true\n"), true},
        {"another address", Link("l") + Tag("t", "l", "D11"), false},
        {"a bit of the word", Link("l") + Tag("t", "l", "D10.2"), false},
        {"another type", Link("l") + Tag("t", "l", "D10", "type = \"i16\"\n"), false},
        {"a scale", Link("l") + Tag("t", "l", "D10", "scale = 0.1\n"), false},
        {"another station", "[[link]]\nname = \"l\"\ntcp = \"127.0.0.1:4001\"\nstations = [1, 2]\n" + Tag("t", "l", "D10", "station = 2\n"), false},
        {"another line", "[[link]]\nname = \"l\"\ntcp = \"127.0.0.1:4002\"\n" + Tag("t", "l", "D10"), false},
    };
    // Comparing the equality with `same` checks both directions in one line: texts that must match
    // and texts that must differ.
    for (const auto &c : cases) EXPECT_EQ(definition(c.map) == before, c.same) << c.what;
}

}  // namespace
}  // namespace cnetgw
