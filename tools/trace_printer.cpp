#include "tools/trace_printer.h"

#include "protocol/frame_text.h"
#include "tools/output.h"

namespace cnettool {
namespace {

const char *Arrow(cnethost::TraceDirection direction)
{
    switch (direction) {
    case cnethost::TraceDirection::Sent: return "->";
    case cnethost::TraceDirection::Received: return "<-";
    case cnethost::TraceDirection::Discarded: return "<- discarded";
    }
    return "??";
}

}  // namespace

cnethost::TraceHook TracePrinter(std::ostream &err)
{
    return [&err](const cnethost::TraceEvent &event) {
        err << ClockTime(event.time) << " " << Arrow(event.direction) << " " << cnetprotocol::FrameText(event.bytes)
            << "\n";
        err.flush();
    };
}

}  // namespace cnettool
