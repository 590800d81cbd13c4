// What every operation shares: a fresh request, the build call, and the
// frames run one transaction at a time.

#include "host/client.h"

#include "host/errors.h"
#include "host/transaction.h"

namespace cnethost {

Client::Client(std::shared_ptr<const Driver> driver, std::unique_ptr<Link> link, ClientOptions options)
    : driver_(std::move(driver)),
      link_(std::move(link)),
      options_(std::move(options)),
      records_(std::make_unique<DriverRecords>()),
      transaction_(std::make_unique<Transaction>(*driver_, *records_, *link_, options_, stats_))
{
    CheckClientOptions(options_);
}

Client::~Client() = default;

DriverRequest &Client::NewRequest(char device, uint8_t mode)
{
    DriverRequest &request = records_->request;
    request = DriverRequest{};
    request.device = static_cast<uint8_t>(device);
    request.station = options_.station;
    request.mode = mode;
    return request;
}

void Client::Build(const std::string &what)
{
    DriverRequest &request = records_->request;
    request.frameCount = 0;
    const int32_t result = driver_->Call(*records_);
    if (result != CNETDRV_RESULT_OK) throw DriverRefusedError(result, "build of " + what);
    // A mode or letter the driver does not serve builds nothing, quietly.
    if (request.frameCount == 0) throw InvalidRequestError("the driver builds no frame for " + what);
}

void Client::RunFrames(FrameKind kind, const std::function<void(int frame)> &take)
{
    const int frames = records_->request.frameCount;
    for (int frame = 1; frame <= frames; ++frame) {
        try {
            transaction_->Run(frame, kind);
        } catch (const Error &e) {
            // A write frame that went out unanswered may well have been done.
            if (kind != FrameKind::Write || !transaction_->Sent()) throw;
            const std::string unknown =
                "write frame " + std::to_string(frame) + " of " + std::to_string(frames) + " was sent, outcome unknown";
            if (dynamic_cast<const CancelledError *>(&e)) throw CancelledError(frame, frames);
            if (dynamic_cast<const TimeoutError *>(&e)) throw TimeoutError(std::string(e.what()) + "; " + unknown);
            if (dynamic_cast<const TransportError *>(&e)) throw TransportError(std::string(e.what()) + "; " + unknown);
            if (dynamic_cast<const MalformedReplyError *>(&e)) {
                throw MalformedReplyError(std::string(e.what()) + "; " + unknown);
            }
            throw;
        }
        take(frame);
    }
}

}  // namespace cnethost
