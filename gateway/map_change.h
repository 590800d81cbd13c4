// What a reloaded map changes against the running one, link by link and
// tag by tag, matched by name. Where a thing is written in the file (its
// line and column) is no part of what it is: a comment added above a link
// changes nothing.
//
// A link whose settings are the same is kept: its open connection, its
// back-offs and its counters go on, and only its poll plan is made anew.
// A tag is kept (its value, quality and times go on) when its definition is
// the same and so is the link it is read over; a tag on a link whose
// settings changed starts over, since its value came over another line.
#pragma once

#include <map>
#include <string>

#include "gateway/config.h"

namespace cnetgw {

struct MapChange {
    enum class Link {
        Added,
        Removed,
        Changed,   // its settings: stopped and started anew
        Retagged,  // the same settings, other tags: kept, with a new plan
        Unchanged,
    };
    enum class Tag {
        Added,
        Removed,
        Changed,   // its definition, or its link's settings: a new tag
        Unchanged,
    };
    std::map<std::string, Link> links;  // every link of both maps, by name
    std::map<std::string, Tag> tags;

    bool KeepsLink(const std::string &name) const;
    bool KeepsTag(const std::string &name) const;
    // "1 link kept, 1 started anew, 0 removed; 3 tags kept, 1 added, ..." and so on.
    std::string Summary() const;
};

MapChange CompareMaps(const GatewayConfig &before, const GatewayConfig &after);

// What decides the value `tag` publishes: the line it is read over (its
// serial port, TCP address or simulator), the station, the address and how
// the words become a value, as a text that stays the same from one run to
// the next. Two maps that give a tag the same text publish the same value
// for the same PLC memory.
std::string ValueDefinition(const GatewayConfig &map, const TagConfig &tag);

}  // namespace cnetgw
