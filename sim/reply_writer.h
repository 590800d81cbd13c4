// The PLC's answer to one request, and its bytes on the line:
// ACK (or NAK), station, command, type, structured data (or the error
// code), ETX, and a BCC when the request's command letter was lower case.
#pragma once

#include <string>

#include "sim/basic_types.h"
#include "sim/request.h"

namespace cnetsim {

struct Reply {
    RequestHeader header;  // the station and command are echoed from here
    bool positive = true;
    std::string payload;  // structured data, or the four-character error code
};

Reply PositiveReply(const RequestHeader &header, std::string data);
Reply NegativeReply(const RequestHeader &header, std::string code);

Bytes Render(const Reply &reply);

}  // namespace cnetsim
