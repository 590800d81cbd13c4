// What --check warns about in a map it accepts: things that are allowed but
// rarely meant.
#pragma once

#include <string>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

// Writable tags that share a word (or a bit) of one station: a write to
// one changes the other, and two writers of one word undo each other's
// writes. One warning per pair, naming both tags, their lines and the
// first address they share.
std::vector<std::string> SharedWritableWords(const GatewayConfig &config);

}  // namespace cnetgw
