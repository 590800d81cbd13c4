// What every operation shares: a fresh request, the build call, and the
// frames run one transaction at a time.

#include "host/client.h"

#include "host/errors.h"

namespace cnethost {

Client::Client(std::shared_ptr<const Driver> driver, std::unique_ptr<Link> link, ClientOptions options)
    : driver_(std::move(driver)),
      link_(std::move(link)),
      options_(std::move(options)),
      records_(std::make_unique<DriverRecords>())
{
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
    Transaction transaction(*driver_, *records_, *link_, options_, stats_);
    const int frames = records_->request.frameCount;
    const int retries = kind == FrameKind::Write ? options_.writeRetries : options_.readRetries;
    for (int frame = 1; frame <= frames; ++frame) {
        try {
            transaction.Run(frame, retries);
        } catch (const CancelledError &) {
            // A write frame on the line may have been done: say so.
            if (kind == FrameKind::Write && transaction.Sent()) throw CancelledError(frame, frames);
            throw;
        }
        take(frame);
    }
}

}  // namespace cnethost
