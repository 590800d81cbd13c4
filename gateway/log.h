// The gateway's log: one line per event on standard error, "cnet-gateway: "
// and the text. Under systemd (JOURNAL_STREAM set, as it is for a service
// whose standard error goes to the journal) each line starts with the
// syslog level in angle brackets in place of the program's name, which the journal takes as the
// line's priority: `journalctl -p warning` then shows what matters.
#pragma once

#include <string_view>

namespace cnetgw {

enum class LogLevel { error = 3, warning = 4, notice = 5, info = 6 };

void Log(LogLevel level, std::string_view message);

}  // namespace cnetgw
