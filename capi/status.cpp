// The one status space of the C API: every host-library error class maps
// to its status, with its message kept for cnet_last_error_message().

#include <charconv>
#include <new>
#include <stdexcept>

#include "capi/context.h"
#include "host/errors.h"

namespace cnetc {
namespace {

// The PLC's four-character code as the number its hex digits spell, or -1
// when the PLC sent characters that are not hex digits.
int NakCodeNumber(const std::string &code)
{
    int value = 0;
    // from_chars stops at the first character that is not a hex digit, without throwing. Comparing
    // `end` with the end of the text catches that: "0012" gives 18, while "00G2" stops after two
    // digits and gives -1.
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
    if (code.size() != 4 || error != std::errc() || end != code.data() + code.size()) return -1;
    return value;
}

int StatusOfCurrentException(int &nakCode)
{
    try {
        // Rethrows the exception being handled so that its type can be matched below. This is
        // valid only while a handler is active; without one, the program would terminate. Handlers
        // are tried from the top, so a class must stand above any base class of its own.
        throw;
    } catch (const cnethost::NegativeReplyError &e) {
        // The sole branch that sets nakCode; for the others the caller's -1 stands.
        nakCode = NakCodeNumber(e.Code());
        return CNET_ENAK;
    } catch (const cnethost::InvalidRequestError &) {
        return CNET_EINVAL;
    } catch (const cnethost::DriverLoadError &) {
        return CNET_EDRIVER;
    } catch (const cnethost::DriverRefusedError &) {
        return CNET_EREFUSED;
    } catch (const cnethost::TransportError &) {
        return CNET_ELINK;
    } catch (const cnethost::TimeoutError &) {
        return CNET_ETIMEOUT;
    } catch (const cnethost::MalformedReplyError &) {
        return CNET_EMALFORMED;
    } catch (const cnethost::CancelledError &) {
        return CNET_ECANCELLED;
    } catch (const std::bad_alloc &) {
        return CNET_ENOMEM;
    } catch (const std::invalid_argument &) {
        return CNET_EINVAL;  // the simulator's parsers (fault rules)
    } catch (...) {
        return CNET_EINTERNAL;
    }
}

std::string MessageOfCurrentException()
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        // Returns without building a text, so that running out of memory does not ask for more.
        // cnet_strerror() still has a fixed text for the status.
        return {};
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

std::string &OpenFailureMessage()
{
    // One message per thread, so opens failing on different threads do not overwrite each other's
    // text.
    thread_local std::string message;
    return message;
}

int Fail(cnet *ctx, int status, const std::string &message) noexcept
{
    std::string &slot = ctx != nullptr ? ctx->lastError : OpenFailureMessage();
    try {
        // Copying may need memory and throw; clear() does not, so the status is returned in either
        // case, at worst with an empty message.
        slot = message;
    } catch (...) {
        slot.clear();
    }
    return status;
}

int FailWithCurrentException(cnet *ctx) noexcept
{
    int nakCode = -1;
    const int status = StatusOfCurrentException(nakCode);
    // Stored for every kind of failure, so the code is -1 unless this failure was a negative
    // reply.
    if (ctx != nullptr) ctx->nakCode = nakCode;
    try {
        // Building the message can itself throw. The status was worked out beforehand, so it
        // survives and only the text is lost.
        return Fail(ctx, status, MessageOfCurrentException());
    } catch (...) {
        return Fail(ctx, status, {});
    }
}

void Require(const void *pointer, const char *what)
{
    if (pointer == nullptr) throw cnethost::InvalidRequestError(std::string(what) + " is NULL");
}

}  // namespace cnetc

extern "C" {

const char *cnet_strerror(int status)
{
    switch (status) {
    case CNET_OK: return "success";
    case CNET_EINVAL: return "invalid argument";
    case CNET_ENOMEM: return "out of memory";
    case CNET_EDRIVER: return "the driver library cannot be loaded";
    case CNET_EREFUSED: return "the driver refused the request";
    case CNET_ELINK: return "link failure";
    case CNET_ETIMEOUT: return "no reply within the time-out";
    case CNET_ENAK: return "negative reply from the PLC";
    case CNET_EMALFORMED: return "malformed reply";
    case CNET_EBADVALUE: return "the PLC's words do not hold a value of that type";
    case CNET_ESIZE: return "buffer too small";
    case CNET_ECANCELLED: return "stopped";
    case CNET_EINTERNAL: return "internal failure";
    // Reads and writes return a count when they succeed, so a positive number such as 5 is also a
    // success.
    default: return status > 0 ? "success" : "unknown status";
    }
}

const char *cnet_last_error_message(const cnet_t *ctx)
{
    // The pointer leads into the stored string, not a copy. The next guarded call on the
    // connection, or the next open on this thread for NULL, clears that string, so a caller that
    // needs the text longer must copy it.
    return ctx != nullptr ? ctx->lastError.c_str() : cnetc::OpenFailureMessage().c_str();
}

int cnet_nak_code(const cnet_t *ctx) { return ctx != nullptr ? ctx->nakCode : -1; }

}  // extern "C"
