// Values typed on the command line, read by the shared number grammar
// (numbers/number_text.h). Options get them through CLI11 transforms that
// check the text and hand CLI11 plain decimal digits, so CLI11's own
// conversion (which reads a leading 0 as octal) never sees what was typed.
// Every message names the value as the user typed it.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "host/setting_limits.h"

namespace cnettool {

// A value within a row of the table of limits (host/setting_limits.h):
// a whole number (decimal, or hexadecimal after 0x), or a duration
// ("500ms", "1.5s"; bare numbers are milliseconds) handed on as whole
// milliseconds.
CLI::Validator Limited(const cnethost::SettingLimit &limit);

// A comma-separated list of such values ("1,2,5"), each checked as Limited
// checks one, handed on as decimal digits with commas.
CLI::Validator LimitedList(const cnethost::SettingLimit &limit);

// "HOST:PORT" with a port of 1 to 65535 ("[::1]:4001" for IPv6), checked
// by the host library's own ParseTcpEndpoint.
CLI::Validator TcpAddress();

// A 16-bit word for a bare address: 0 to 65535, -32768 to -1 (two's
// complement), 0x0 to 0xFFFF. InvalidRequestError otherwise.
uint16_t ParseWordValue(const std::string &text);

// Exactly "0" or "1"; InvalidRequestError otherwise.
bool ParseBitValue(const std::string &text);

}  // namespace cnettool
