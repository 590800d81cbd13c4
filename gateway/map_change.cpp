/*
 * Compares two maps by name and sorts their links and tags into kept, changed, added and removed,
 * the verdict a reload goes by. Links are judged first, because a tag counts as kept only if its
 * link is; tags then mark the links they join or leave. A renamed link or tag shows up as one
 * removed and one added. Apart from that comparison, a tag's reading can be written out as text,
 * to be compared without both maps at hand.
 */
#include "gateway/map_change.h"

#include <set>

#include <nlohmann/json.hpp>

namespace cnetgw {
namespace {

// Takes copies so that `place` can be blanked in both: links that differ only there are the same.
bool SameSettings(LinkConfig a, LinkConfig b)
{
    a.place = b.place = {};
    return a == b;
}

// The same tag read the same way; its index in the map's list of links
// may move.
bool SameDefinition(TagConfig a, TagConfig b)
{
    a.place = b.place = {};
    a.modbus.where = b.modbus.where = {};
    // A link inserted ahead of the tag's own shifts this index, say from 0 to 1, without changing
    // how the tag is read.
    a.linkIndex = b.linkIndex = 0;
    return a == b;
}

// The pointers lead into `items`, which must outlive the result and stay unmodified. Of two items
// with one name, emplace keeps the first.
template <typename T>
std::map<std::string, const T *> ByName(const std::vector<T> &items)
{
    std::map<std::string, const T *> named;
    for (const T &item : items) named.emplace(item.name, &item);
    return named;
}

std::string Counted(size_t n, const char *what)
{
    return std::to_string(n) + " " + what;
}

}  // namespace

// A retagged link still has its old settings, so it counts as kept; a name in neither map gives
// false.
bool MapChange::KeepsLink(const std::string &name) const
{
    const auto it = links.find(name);
    return it != links.end() && (it->second == Link::Unchanged || it->second == Link::Retagged);
}

bool MapChange::KeepsTag(const std::string &name) const
{
    const auto it = tags.find(name);
    return it != tags.end() && it->second == Tag::Unchanged;
}

// Links added and links with changed settings both count as "started anew".
std::string MapChange::Summary() const
{
    size_t linksKept = 0, linksNew = 0, linksGone = 0;
    for (const auto &[name, change] : links) {
        if (change == Link::Unchanged || change == Link::Retagged) ++linksKept;
        else if (change == Link::Removed) ++linksGone;
        else ++linksNew;
    }
    size_t tagsKept = 0, tagsNew = 0, tagsChanged = 0, tagsGone = 0;
    for (const auto &[name, change] : tags) {
        switch (change) {
        case Tag::Unchanged: ++tagsKept; break;
        case Tag::Added: ++tagsNew; break;
        case Tag::Changed: ++tagsChanged; break;
        case Tag::Removed: ++tagsGone; break;
        }
    }
    return Counted(linksKept, linksKept == 1 ? "link kept, " : "links kept, ") + Counted(linksNew, "started anew, ") + Counted(linksGone, "removed; ") +
           Counted(tagsKept, tagsKept == 1 ? "tag kept, " : "tags kept, ") + Counted(tagsNew, "added, ") + Counted(tagsChanged, "changed, ") +
           Counted(tagsGone, "removed");
}

// Neither the tag's name nor the link's is included, so renaming leaves the text equal. Enums go
// in as numbers, so renumbering one alters the text. With a link index out of range, "line" stays
// null.
std::string ValueDefinition(const GatewayConfig &map, const TagConfig &tag)
{
    nlohmann::json line;
    if (tag.linkIndex < map.links.size()) {
        const LinkConfig &link = map.links[tag.linkIndex];
        line = {{"kind", static_cast<int>(link.kind)},
                {"device", link.serial.device},
                {"tcp", link.tcp},
                {"sim_memory", link.simMemory}};
    }
    nlohmann::json values = nlohmann::json::object();
    for (const auto &[number, name] : tag.values) values[std::to_string(number)] = name;
    const nlohmann::json definition{{"line", line},
                                    {"station", tag.station},
                                    {"address", tag.AddressText()},
                                    {"bits", tag.isBit},
                                    {"type", static_cast<int>(tag.format.type)},
                                    {"order", static_cast<int>(tag.format.order)},
                                    {"byte_swap", tag.format.byteSwap},
                                    {"length", tag.length},
                                    {"values", values},
                                    {"scale", tag.scale},
                                    {"offset", tag.offset}};
    // The library keeps object keys sorted, so equal definitions give equal text; dump throws on a
    // string that is not valid UTF-8.
    return definition.dump();
}

MapChange CompareMaps(const GatewayConfig &before, const GatewayConfig &after)
{
    MapChange change;
    const auto oldLinks = ByName(before.links), newLinks = ByName(after.links);
    const auto oldTags = ByName(before.tags), newTags = ByName(after.tags);
    for (const auto &[name, link] : oldLinks) {
        if (!newLinks.count(name)) change.links[name] = MapChange::Link::Removed;
    }
    for (const auto &[name, link] : newLinks) {
        const auto old = oldLinks.find(name);
        change.links[name] = old == oldLinks.end()              ? MapChange::Link::Added
                             : SameSettings(*old->second, *link) ? MapChange::Link::Unchanged
                                                                 : MapChange::Link::Changed;
    }
    // A link that stays sees its tags come and go.
    auto touch = [&](const std::string &link) {
        // Only Unchanged is raised to Retagged; Added, Changed and Removed stand. KeepsLink
        // answers the same before and after, so the order of the tags does not matter.
        auto it = change.links.find(link);
        if (it != change.links.end() && it->second == MapChange::Link::Unchanged) it->second = MapChange::Link::Retagged;
    };
    for (const auto &[name, tag] : oldTags) {
        if (newTags.count(name)) continue;
        change.tags[name] = MapChange::Tag::Removed;
        touch(tag->link);
    }
    for (const auto &[name, tag] : newTags) {
        const auto old = oldTags.find(name);
        if (old == oldTags.end()) {
            change.tags[name] = MapChange::Tag::Added;
            touch(tag->link);
        } else if (!SameDefinition(*old->second, *tag) || !change.KeepsLink(tag->link)) {
            // An identical definition still lands here when its link was added or changed: new
            // settings for a link with five tags make all five Changed.
            change.tags[name] = MapChange::Tag::Changed;
            touch(tag->link);
            // Matters when the tag moved: the link it left is retagged too.
            touch(old->second->link);
        } else {
            change.tags[name] = MapChange::Tag::Unchanged;
        }
    }
    return change;
}

}  // namespace cnetgw
