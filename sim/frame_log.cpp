/*
 * Turns a log entry into one line of text: local time to the millisecond, direction, the frame
 * made readable by ShowFrame, and the note if there is one.
 */
#include "sim/frame_log.h"

#include <ctime>

#include "sim/protocol.h"

namespace cnetsim {

std::string ShowFrame(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        switch (b) {
        case protocol::kEnq: text += "<ENQ>"; break;
        case protocol::kEot: text += "<EOT>"; break;
        case protocol::kAck: text += "<ACK>"; break;
        case protocol::kNak: text += "<NAK>"; break;
        case protocol::kEtx: text += "<ETX>"; break;
        default:
            if (b >= 0x20 && b < 0x7F) {
                text += static_cast<char>(b);
            } else {
                // Byte 0x07 shows as <07>. A printable "<" is not escaped, so the text can't
                // always be turned back into bytes.
                text += "<" + protocol::Hex(b, 2) + ">";
            }
        }
    }
    return text;
}

std::string FormatLogLine(const LogEntry &entry, std::chrono::system_clock::time_point wallTime)
{
    using namespace std::chrono;
    // Rounded down explicitly, so that the seconds agree with the milliseconds computed below.
    const std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(wallTime)));
    std::tm local{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order.
    localtime_s(&local, &whole);
#else
    localtime_r(&whole, &local);
#endif
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const auto millis = duration_cast<milliseconds>(wallTime.time_since_epoch()).count() % 1000;
    std::string line(stamp, length);
    // Adding 1000 and cutting the first digit keeps leading zeros: 7 becomes 1007, then "007".
    line += "." + std::to_string(1000 + millis).substr(1);
    line += entry.direction == Direction::Received ? " recv " : " sent ";
    line += ShowFrame(entry.bytes);
    if (!entry.note.empty()) line += " [" + entry.note + "]";
    return line;
}

}  // namespace cnetsim
