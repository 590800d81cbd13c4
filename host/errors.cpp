#include "host/errors.h"

#include <array>
#include <utility>

#include "cnetdrv.h"

namespace cnethost {
namespace {

struct CodeMeaning {
    std::string_view code;
    std::string_view meaning;
};

// The error codes of the PLC's Cnet module, as its manual lists them.
constexpr std::array<CodeMeaning, 13> kNegativeReplyCodes{{
    {"0003", "more than 16 blocks in an individual read or write"},
    {"0004", "variable name longer than 16 characters"},
    {"0007", "data type other than X, B, W, D, L; wrong length field; name not starting with %; bad area value"},
    {"0011", "a bit write with a value other than 00 or 01"},
    {"0090", "execution of an unregistered monitor"},
    {"0190", "monitor execution number out of range"},
    {"0290", "monitor registration number out of range"},
    {"1132", "device letter that the PLC does not have"},
    {"1232", "more than 60 words requested in one read or write"},
    {"1234", "unnecessary characters added to the frame"},
    {"1332", "blocks of different data types in one request"},
    {"1432", "data that cannot be converted from hexadecimal"},
    {"7132", "address beyond the area that the device supports"},
}};

std::string NegativeReplyMessage(const std::string &code, int station)
{
    std::string message = "negative reply " + code + " from station " + std::to_string(station);
    const std::string_view meaning = NegativeReplyMeaning(code);
    message += ": ";
    message += meaning.empty() ? std::string_view("error code not in the PLC's table") : meaning;
    return message;
}

}  // namespace

const char *ErrorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::DriverLoad: return "driver not loaded";
    case ErrorKind::DriverRefused: return "refused by the driver";
    case ErrorKind::Transport: return "link error";
    case ErrorKind::Timeout: return "time-out";
    case ErrorKind::NegativeReply: return "negative reply";
    case ErrorKind::MalformedReply: return "malformed reply";
    case ErrorKind::Cancelled: return "stopped";
    }
    return "error";
}

std::string_view NegativeReplyMeaning(std::string_view code)
{
    for (const CodeMeaning &entry : kNegativeReplyCodes) {
        if (entry.code == code) return entry.meaning;
    }
    return {};
}

DriverRefusedError::DriverRefusedError(int32_t result, const std::string &what)
    : Error(ErrorKind::DriverRefused, "the driver refused the " + what + ": " + DriverResultMessage(result) +
                                          " (result " + std::to_string(result) + ")"),
      result_(result)
{
}

NegativeReplyError::NegativeReplyError(std::string code, int station)
    : Error(ErrorKind::NegativeReply, NegativeReplyMessage(code, station)), code_(std::move(code))
{
}

CancelledError::CancelledError() : Error(ErrorKind::Cancelled, "stopped") {}

CancelledError::CancelledError(int frame, int frames)
    : Error(ErrorKind::Cancelled, "stopped: write frame " + std::to_string(frame) + " of " + std::to_string(frames) +
                                      " was sent, outcome unknown"),
      writeOutcomeUnknown_(true)
{
}

std::string_view NegativeReplyError::Meaning() const { return NegativeReplyMeaning(code_); }

}  // namespace cnethost
