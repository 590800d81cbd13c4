/*
 * Composes the messages of errors that carry more than a text, and stores beside each message the
 * result code, error code or unknown-outcome flag a caller can ask for.
 */
#include "host/errors.h"

#include <utility>

#include "cnetdrv.h"
#include "protocol/negative_replies.h"

namespace cnethost {
namespace {

std::string NegativeReplyMessage(const std::string &code, int station)
{
    std::string message = "negative reply " + code + " from station " + std::to_string(station);
    const std::string_view meaning = cnetprotocol::NegativeReplyMeaning(code);
    message += ": ";
    // An unlisted code gets a fixed phrase in the message, while Meaning() returns the empty view
    // for it.
    message += meaning.empty() ? std::string_view("error code not in the PLC's table") : meaning;
    return message;
}

}  // namespace

DriverRefusedError::DriverRefusedError(int32_t result, const std::string &what)
    : Error("the driver refused the " + what + ": " + cnetdrv_result_message(result) + " (result " +
            std::to_string(result) + ")"),
      result_(result)
{
}

// The base is built before code_, so the message has read the code by the time it is moved from.
NegativeReplyError::NegativeReplyError(std::string code, int station)
    : Error(NegativeReplyMessage(code, station)), code_(std::move(code))
{
}

CancelledError::CancelledError() : Error("stopped") {}

// This constructor alone sets the flag; the plain one leaves it false.
CancelledError::CancelledError(int frame, int frames)
    : Error("stopped: write frame " + std::to_string(frame) + " of " + std::to_string(frames) +
            " was sent, outcome unknown"),
      writeOutcomeUnknown_(true)
{
}

std::string_view NegativeReplyError::Meaning() const { return cnetprotocol::NegativeReplyMeaning(code_); }

}  // namespace cnethost
