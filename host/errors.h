// Every failure of the host library is a cnethost::Error, of one of the
// classes below: callers catch exactly the kinds they handle.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cnethost {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller asked for something no PLC frame can carry.
struct InvalidRequestError : Error {
    using Error::Error;
};

// The driver library could not be loaded.
struct DriverLoadError : Error {
    using Error::Error;
};

// The driver refused to build or decode (its result code).
class DriverRefusedError : public Error {
public:
    // `what` names the call ("build of a word read", "decode of frame 2").
    DriverRefusedError(int32_t result, const std::string &what);
    int32_t Result() const { return result_; }

private:
    int32_t result_;
};

// The link failed: port, socket, connection closed.
struct TransportError : Error {
    using Error::Error;
};

// No complete reply within the time-outs.
struct TimeoutError : Error {
    using Error::Error;
};

// The PLC answered NAK with an error code.
class NegativeReplyError : public Error {
public:
    // `code` is the reply's four-character error code.
    NegativeReplyError(std::string code, int station);
    const std::string &Code() const { return code_; }
    std::string_view Meaning() const;

private:
    std::string code_;
};

// A reply that is not a valid answer to the frame sent.
struct MalformedReplyError : Error {
    using Error::Error;
};

// Stopped by a Cancellation before it was done. When a write frame had
// already been sent, whether the PLC did it is not known, and the message
// says so.
class CancelledError : public Error {
public:
    CancelledError();
    // `frame` of `frames` (1-based) was the write frame on the line.
    CancelledError(int frame, int frames);
    bool WriteOutcomeUnknown() const { return writeOutcomeUnknown_; }

private:
    bool writeOutcomeUnknown_ = false;
};

}  // namespace cnethost
