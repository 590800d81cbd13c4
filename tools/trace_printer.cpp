/*
 * Builds the hook that writes each trace event as one line: clock time, send number, label, then
 * the frame as text or a note.
 */
#include "tools/trace_printer.h"

#include "protocol/frame_text.h"
#include "tools/output.h"

namespace cnettool {
namespace {

using cnethost::TraceDirection;

const char *Label(TraceDirection direction)
{
    switch (direction) {
    case TraceDirection::Sent: return "->";
    case TraceDirection::Received: return "<-";
    case TraceDirection::Discarded: return "<- discarded";
    case TraceDirection::Timeout: return "time-out";
    case TraceDirection::Retry: return "retry";
    case TraceDirection::GaveUp: return "gave up";
    case TraceDirection::Reconnect: return "reconnect";
    case TraceDirection::Resync: return "resync";
    }
    // Reached only by a value outside the listed directions; the switch has no default.
    return "??";
}

}  // namespace

// 12:34:56.789 #3 -> <ENQ>...<EOT>
// 12:34:56.791 #3 <- <ACK>...<ETX>
// 12:34:57.100 #2 <- discarded <ACK>...<ETX> (late reply to #2, no longer wanted)
// 12:34:57.000 #4 time-out: no reply within 200 ms
cnethost::TraceHook TracePrinter(std::ostream &err)
{
    // The stream is held by reference, so it must outlive the hook and its copies.
    return [&err](const cnethost::TraceEvent &event) {
        err << ClockTime(event.time);
        // A send number of 0 is left out of the line.
        if (event.send != 0) err << " #" << event.send;
        err << " " << Label(event.direction);
        // Without bytes the note follows a colon; with bytes it comes after the frame in
        // parentheses.
        if (event.bytes.empty()) {
            if (!event.note.empty()) err << ": " << event.note;
        } else {
            err << " " << cnetprotocol::FrameText(event.bytes);
            if (!event.note.empty()) err << " (" << event.note << ")";
        }
        err << "\n";
        // Flushing each line shows it at once even on a buffered stream.
        err.flush();
    };
}

}  // namespace cnettool
