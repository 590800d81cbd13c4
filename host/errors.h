// Every failure of the host library is a cnethost::Error of one kind; each
// kind has its own class so callers can catch exactly what they handle.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cnethost {

enum class ErrorKind {
    InvalidRequest,  // the caller asked for something no PLC frame can carry
    DriverLoad,      // the driver library could not be loaded
    DriverRefused,   // the driver refused to build or decode (its result code)
    Transport,       // the link failed: port, socket, connection closed
    Timeout,         // no complete reply within the time-outs
    NegativeReply,   // the PLC answered NAK with an error code
    MalformedReply,  // a reply that is not a valid answer to the frame sent
    Cancelled,       // stopped by a Cancellation before it was done
};

const char *ErrorKindName(ErrorKind kind);

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind Kind() const { return kind_; }

private:
    ErrorKind kind_;
};

struct InvalidRequestError : Error {
    explicit InvalidRequestError(const std::string &message) : Error(ErrorKind::InvalidRequest, message) {}
};

struct DriverLoadError : Error {
    explicit DriverLoadError(const std::string &message) : Error(ErrorKind::DriverLoad, message) {}
};

class DriverRefusedError : public Error {
public:
    // `what` names the call ("build of a word read", "decode of frame 2").
    DriverRefusedError(int32_t result, const std::string &what);
    int32_t Result() const { return result_; }

private:
    int32_t result_;
};

struct TransportError : Error {
    explicit TransportError(const std::string &message) : Error(ErrorKind::Transport, message) {}
};

struct TimeoutError : Error {
    explicit TimeoutError(const std::string &message) : Error(ErrorKind::Timeout, message) {}
};

class NegativeReplyError : public Error {
public:
    // `code` is the reply's four-character error code.
    NegativeReplyError(std::string code, int station);
    const std::string &Code() const { return code_; }
    std::string_view Meaning() const;

private:
    std::string code_;
};

struct MalformedReplyError : Error {
    explicit MalformedReplyError(const std::string &message) : Error(ErrorKind::MalformedReply, message) {}
};

// An operation stopped by its Cancellation. When a write frame had already
// been sent, whether the PLC did it is not known, and the message says so.
class CancelledError : public Error {
public:
    CancelledError();
    // `frame` of `frames` (1-based) was the write frame on the line.
    CancelledError(int frame, int frames);
    bool WriteOutcomeUnknown() const { return writeOutcomeUnknown_; }

private:
    bool writeOutcomeUnknown_ = false;
};

// The meaning of a Cnet negative-reply error code, or "" for a code the
// PLC maker's table does not list.
std::string_view NegativeReplyMeaning(std::string_view code);

}  // namespace cnethost
