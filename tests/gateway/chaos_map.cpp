/*
 * Turns a seed into a random gateway set-up: links with stations and faults, tags with settings,
 * and memory text that gives the tags their starting values. MakeMap seeds one Dice and passes it
 * down by reference, so an added or moved draw changes what follows it. Links are made first,
 * because MakeTag picks one of them and reads its stations and confirmReads. Each tag writes its
 * own settings and a line of its link's memory, with one Allocator per link keeping addresses
 * apart. Toml draws nothing: it prints the finished map with the port, endpoints and file names it
 * is given.
 */
#include "chaos_map.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace chaos {
namespace {

// Pass it by reference: a copy would repeat the numbers the original is about to give.
class Dice {
public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    // Both ends are included, and low must not exceed high.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
    uint16_t Word() { return static_cast<uint16_t>(Int(0, 0xFFFF)); }
    // The list must not be empty, or Int would get the range 0 to -1. The result refers into the
    // list, so with a braced list it has to be used within the same expression.
    template <typename T>
    const T &Pick(const std::vector<T> &items)
    {
        return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937_64 engine_;
};

struct WordType {
    std::string name;
    int words;  // 0: text, words from the length
    // Allows scale, offset and deadband, and with one non-BCD word also a value that moves by
    // itself.
    bool numeric;
    bool bcd;
};

const std::vector<WordType> kWordTypes{
    {"u16", 1, true, false},  {"i16", 1, true, false},   {"hex", 1, false, false}, {"i32", 2, true, false},
    {"u32", 2, true, false},  {"f32", 2, true, false},   {"i64", 4, true, false},  {"f64", 4, true, false},
    {"bcd16", 1, true, true}, {"bcd32", 2, true, true},  {"str", 0, false, false},
};

// Host letter, the area the memory file names it by.
const std::vector<std::pair<char, char>> kWordAreas{{'D', 'D'}, {'R', 'S'}, {'c', 'C'}, {'t', 'T'}};
// The same pairing for bits: host H is area F and host Y is area P.
const std::vector<std::pair<char, char>> kBitAreas{{'H', 'F'}, {'K', 'K'}, {'L', 'L'}, {'M', 'M'}, {'Y', 'P'}};
const std::vector<char> kContacts{'C', 'T'};

// The buffer fits "0x", four digits and the terminator, enough for the 16-bit words passed here.
std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The first digit drawn ends up highest: 1, 2, 3, 4 gives 0x1234. The unrestricted word can still
// be valid BCD, about 15% of the time, as each nibble has 10 good values out of 16.
uint16_t BcdWord(Dice &dice)
{
    if (dice.Chance(0.1)) return dice.Word();  // a nibble above 9: the tag reads bad
    uint16_t w = 0;
    for (int i = 0; i < 4; ++i) w = static_cast<uint16_t>(w << 4 | dice.Int(0, 9));
    return w;
}

// PLC text: printable, high bytes, NUL and control bytes mixed.
uint16_t TextWord(Dice &dice)
{
    // Roughly 60% printable, 30% high bytes and 10% control bytes, NUL among them.
    auto byte = [&]() -> unsigned {
        const int kind = dice.Int(0, 9);
        if (kind < 6) return static_cast<unsigned>(dice.Int(0x20, 0x7E));
        if (kind < 9) return static_cast<unsigned>(dice.Int(0x80, 0xFF));
        return static_cast<unsigned>(dice.Int(0, 0x1F));
    };
    return static_cast<uint16_t>(byte() << 8 | byte());
}

// Returns one rule as text with its own seed. needsConfirm is only ever set, not cleared, so a
// later rule on the same link cannot undo what a corrupt rule asked for.
std::string FaultRule(Dice &dice, bool &needsConfirm)
{
    const std::string seed = ",seed=" + std::to_string(dice.Int(1, 1000000));
    switch (dice.Int(0, 6)) {
    case 0: return "noreply,p=0." + std::to_string(dice.Int(1, 2)) + seed;
    case 1: return "delay:" + std::to_string(dice.Int(10, 150)) + "ms,p=0.2" + seed;
    // A negative reply stands for what the PLC refused: only on reads, as
    // the simulator carries the request out before the rule replaces its
    // answer.
    case 2: return std::string("nak:") + dice.Pick<std::string>({"1132", "7132", "0004"}) + ",p=0.1" + seed +
                   ",cmd=" + dice.Pick<std::string>({"RSB", "RSS"});
    case 3: needsConfirm = true; return "corrupt,p=0.05" + seed;
    case 4: return "truncate,p=0.05" + seed;
    case 5: return "split:" + std::to_string(dice.Int(5, 40)) + "ms,p=0.2" + seed;
    default: return "station:" + std::to_string(dice.Int(0, 31)) + ",p=0.05" + seed;
    }
}

ChaosLink MakeLink(Dice &dice, int index)
{
    ChaosLink link;
    link.name = "l" + std::to_string(index);
    link.tcp = dice.Chance(0.5);
    std::vector<int> all(32);
    for (int i = 0; i < 32; ++i) all[static_cast<size_t>(i)] = i;
    const int count = dice.Int(1, 3);
    // Draws again on a duplicate, so the stations are distinct. It ends because at most 3 of 32
    // are wanted.
    while (static_cast<int>(link.stations.size()) < count) {
        const int s = dice.Pick(all);
        if (std::find(link.stations.begin(), link.stations.end(), s) == link.stations.end()) link.stations.push_back(s);
    }
    const int faults = dice.Int(0, 2);
    // Faults are drawn for TCP links too, though Toml prints them only for simulated ones;
    // confirmReads takes effect on either kind.
    for (int i = 0; i < faults; ++i) link.faults.push_back(FaultRule(dice, link.confirmReads));
    // back_off is at most 80 ms and back_off_max at least 100 ms, so the start stays below the
    // limit.
    link.settings = "timeout = \"" + std::to_string(dice.Int(30, 150)) + "ms\"\n" +
                    "retries = " + std::to_string(dice.Int(0, 2)) + "\n" + "back_off = \"" +
                    std::to_string(dice.Int(10, 80)) + "ms\"\n" + "back_off_max = \"" +
                    std::to_string(dice.Int(100, 300)) + "ms\"\n";
    // The 0-or-1 factor makes the value 0 half the time and 20 to 80 otherwise.
    if (dice.Chance(0.3)) link.settings += "inter_byte_timeout = " + std::to_string(dice.Int(0, 1) * dice.Int(20, 80)) + "\n";
    return link;
}

// Where the next tag of a link goes: per area, words no other tag uses.
class Allocator {
public:
    explicit Allocator(Dice &dice) : dice_(dice) {}
    // The first call for an area picks a start from 0 to 500; each call then moves past its units
    // and a gap of 0 to 2. From 100, two units and a gap of 1 put the next tag at 103. The key is
    // the memory file's area, not the host letter.
    int Take(char area, int units)
    {
        auto [it, fresh] = next_.try_emplace(area, 0);
        if (fresh) it->second = dice_.Int(0, 500);
        const int at = it->second;
        it->second += units + dice_.Int(0, 2);
        return at;
    }

private:
    Dice &dice_;
    std::map<char, int> next_;
};

// Appends the tag's settings and its memory line together, so both name the same address: once by
// host letter, once by area.
void AddWordTag(Dice &dice, ChaosTag &tag, Allocator &where, std::string &memory)
{
    const WordType &type = dice.Pick(kWordTypes);
    const auto &[letter, area] = dice.Pick(kWordAreas);
    int words = type.words;
    std::string &s = tag.settings;
    s += "type = \"" + type.name + "\"\n";
    if (words == 0) {
        const int length = dice.Int(1, 12);
        // Two characters to a word, rounded up: a length of 5 takes 3 words.
        words = (length + 1) / 2;
        s += "length = " + std::to_string(length) + "\n";
        tag.isText = true;
    }
    const int number = where.Take(area, words);
    s += "address = \"" + std::string(1, letter) + std::to_string(number) + "\"\n";
    // Word order matters only for values of more than one word.
    if (words > 1 && dice.Chance(0.4)) s += "order = \"high-first\"\n";
    if (dice.Chance(0.3)) s += std::string("byte_swap = ") + (dice.Chance(0.5) ? "true" : "false") + "\n";
    if (type.numeric && dice.Chance(0.35)) {
        s += "scale = " + dice.Pick<std::string>({"0.1", "0.5", "2", "-1", "0.01", "10"}) + "\n";
        if (dice.Chance(0.5)) s += "offset = " + dice.Pick<std::string>({"10", "-5.5", "0.25", "1000"}) + "\n";
    }
    if (type.numeric && dice.Chance(0.3)) s += "deadband = " + dice.Pick<std::string>({"0", "0.5", "3"}) + "\n";
    for (int i = 0; i < words; ++i) {
        tag.words.push_back(type.bcd ? BcdWord(dice) : tag.isText ? TextWord(dice) : dice.Word());
    }
    // A counter or a walk on a one-word tag: it moves without anyone writing.
    if (words == 1 && type.numeric && !type.bcd && dice.Chance(0.12)) {
        // The words drawn above stay in the tag but are not what memory will hold, so the tag is
        // marked as not judged. Returning early keeps a second line for the same address out of
        // the memory text.
        tag.judged = false;
        memory += std::string(1, area) + std::to_string(number) + " = " +
                  dice.Pick<std::string>({"counter every 100ms", "walk 0 to 5000 step 50 every 80ms seed 3",
                                          "ramp 0 to 1000 every 1s"}) +
                  "\n";
        return;
    }
    memory += std::string(1, area) + std::to_string(number) + " =";
    for (uint16_t w : tag.words) memory += " " + Hex(w);
    memory += "\n";
}

void AddBitTag(Dice &dice, ChaosTag &tag, Allocator &where, std::string &memory)
{
    tag.isBit = true;
    tag.bit = dice.Chance(0.5);
    const bool contact = dice.Chance(0.3);
    std::string place;
    if (contact) {
        const char letter = dice.Pick(kContacts);
        // Setting 0x20 lower-cases the letter, so contact T counts under 't' while timer words
        // count under 'T'. The two may share a number without being the same place.
        const int number = where.Take(static_cast<char>(letter | 0x20), 1);  // contacts apart from the words
        tag.settings += "address = \"" + std::string(1, letter) + std::to_string(number) + "\"\n";
        place = "contact " + std::string(1, letter) + std::to_string(number);
    } else {
        const auto &[letter, area] = dice.Pick(kBitAreas);
        // Takes a whole word for one bit, so no two bit tags of a link share a word.
        const int word = where.Take(area, 1);
        const int bit = dice.Int(0, 15);
        // The host numbers bits straight through, the memory file by word and hex bit: word 12,
        // bit 10 of M is "M202" here and "M12.A" there.
        tag.settings += "address = \"" + std::string(1, letter) + std::to_string(word * 16 + bit) + "\"\n";
        char text[32];
        std::snprintf(text, sizeof text, "%c%d.%X", area, word, bit);
        place = text;
        if (letter == 'H') tag.writable = false;  // H bits are not written one by one
    }
    if (!contact && dice.Chance(0.1)) {
        tag.judged = false;
        memory += place + " = toggle every 150ms\n";
        return;
    }
    memory += place + " = " + (tag.bit ? "1" : "0") + "\n";
}

// There must be at least one link, and `where` must run parallel to map.links. The index in the
// name keeps names unique even when two links have the same station number.
ChaosTag MakeTag(Dice &dice, ChaosMap &map, int index, std::vector<Allocator> &where)
{
    ChaosTag tag;
    tag.link = static_cast<size_t>(dice.Int(0, static_cast<int>(map.links.size()) - 1));
    ChaosLink &link = map.links[tag.link];
    tag.station = dice.Pick(link.stations);
    tag.name = "s" + std::to_string(tag.station) + "/t" + std::to_string(index);
    tag.writable = dice.Chance(0.6);
    tag.settings = "link = \"" + link.name + "\"\nstation = " + std::to_string(tag.station) + "\n" + "interval = \"" +
                   std::to_string(dice.Int(50, 300)) + "ms\"\n";
    // The allocator and memory text belong to the link, so tags at different stations of one link
    // get separate addresses as well.
    if (dice.Chance(0.75)) AddWordTag(dice, tag, where[tag.link], link.memory);
    else AddBitTag(dice, tag, where[tag.link], link.memory);
    // Written only now because AddBitTag may have withdrawn writable for an H bit.
    if (tag.writable) tag.settings += "writable = true\n";
    // The literal is split before "C" because C is a hex digit and would be read as part of the
    // \xB0 escape.
    if (dice.Chance(0.3)) tag.settings += "unit = \"" + dice.Pick<std::string>({"rpm", "\xC2\xB0" "C", "bar", "%"}) + "\"\n";
    // On a link that needs confirmation the chance is not drawn at all, which shifts the draws of
    // later tags.
    if (link.confirmReads || dice.Chance(0.1)) tag.settings += "confirm_reads = true\n";
    return tag;
}

}  // namespace

ChaosMap MakeMap(uint64_t seed)
{
    Dice dice(seed);
    ChaosMap map;
    map.seed = seed;
    map.name = "chaos-" + std::to_string(seed);
    // One draw for both flags, so Sparkplug and Home Assistant are not on together; 0 leaves both
    // off.
    const int mode = dice.Int(0, 2);
    map.sparkplug = mode == 1;
    map.homeAssistant = mode == 2;
    map.gatewaySettings = "publish_every = \"" + std::to_string(dice.Int(1, 3)) + "s\"\nlinks_every = \"1s\"\n" +
                          "block_gap = " + std::to_string(dice.Int(0, 10)) + "\n";
    const int links = dice.Int(1, 3);
    for (int i = 0; i < links; ++i) map.links.push_back(MakeLink(dice, i));
    // The copies share the one Dice but keep separate counters, so different links may use the
    // same addresses.
    std::vector<Allocator> where(map.links.size(), Allocator(dice));
    const int tags = dice.Int(3, 10);
    for (int i = 0; i < tags; ++i) map.tags.push_back(MakeTag(dice, map, i, where));
    return map;
}

// Both lists are indexed by link number: a TCP link reads its endpoint and a simulated one its
// memory file, so entries must stand at the link's own position. Only the file's name is printed;
// the text for it is in the link's memory.
std::string ChaosMap::Toml(int brokerPort, const std::vector<std::string> &endpoints,
                           const std::vector<std::string> &memoryFiles) const
{
    // In TOML a key belongs to the last header above it, so each settings string has to follow its
    // own header directly, before the next one opens.
    std::string t = "[gateway]\nname = \"" + name + "\"\n" + gatewaySettings;
    t += "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(brokerPort) +
         "\nreconnect_min = \"100ms\"\nreconnect_max = \"500ms\"\n";
    if (sparkplug) t += "payload = \"sparkplug\"\ngroup_id = \"g" + std::to_string(seed) + "\"\n";
    if (homeAssistant) t += "discovery = \"homeassistant\"\ndiscovery_prefix = \"ha" + std::to_string(seed) + "\"\n";
    for (size_t i = 0; i < links.size(); ++i) {
        const ChaosLink &link = links[i];
        t += "[[link]]\nname = \"" + link.name + "\"\n";
        if (link.tcp) {
            t += "tcp = \"" + endpoints[i] + "\"\n";
        } else {
            t += "sim = true\nsim_memory = \"" + memoryFiles[i] + "\"\n";
            if (!link.faults.empty()) {
                t += "sim_faults = [";
                // The comma goes before every entry but the first, as in ["a", "b"].
                for (size_t f = 0; f < link.faults.size(); ++f) t += (f ? ", \"" : "\"") + link.faults[f] + "\"";
                t += "]\n";
            }
        }
        t += "stations = [";
        for (size_t s = 0; s < link.stations.size(); ++s) t += (s ? ", " : "") + std::to_string(link.stations[s]);
        t += "]\n" + link.settings;
    }
    for (const ChaosTag &tag : tags) t += "[[tag]]\nname = \"" + tag.name + "\"\n" + tag.settings;
    return t;
}

}  // namespace chaos
