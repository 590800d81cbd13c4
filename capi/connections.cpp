// Opening and closing connections, and the simulated PLC's faults.

#include <chrono>
#include <string>

#include "capi/context.h"
#include "capi/driver_location.h"
#include "capi/operation_arguments.h"
#include "host/errors.h"
#include "host/serial_link.h"
#include "host/setting_limits.h"
#include "host/sim_link.h"
#include "host/tcp_link.h"
#include "sim/simulator.h"

namespace cnetc {
namespace {

using cnethost::InvalidRequestError;

constexpr std::chrono::milliseconds kDefaultConnectTimeout{2000};

cnethost::Parity ParityOf(char letter)
{
    switch (letter) {
    case 'N':
    case 'n': return cnethost::Parity::None;
    case 'E':
    case 'e': return cnethost::Parity::Even;
    case 'O':
    case 'o': return cnethost::Parity::Odd;
    default: throw InvalidRequestError("parity must be 'N', 'E' or 'O'");
    }
}

// The shared tail of every open: a Client over `link`, stored in *ctx.
template <typename MakeLink>
int Open(cnet_t **ctx, MakeLink &&makeLink, int station = 1)
{
    if (ctx == nullptr) return Fail(nullptr, CNET_EINVAL, "the cnet_t ** argument is NULL");
    *ctx = nullptr;
    OpenFailureMessage().clear();
    try {
        auto connection = std::make_unique<cnet>();
        std::shared_ptr<const cnethost::Driver> driver = SharedDriver();
        std::unique_ptr<cnethost::Link> link = makeLink(*connection);
        cnethost::ClientOptions options;
        options.station = static_cast<uint8_t>(station);
        options.cancellation = connection->cancellation;
        connection->client = std::make_unique<cnethost::Client>(std::move(driver), std::move(link), options);
        *ctx = connection.release();
        return CNET_OK;
    } catch (...) {
        return FailWithCurrentException(nullptr);
    }
}

cnetsim::Simulator &SimulatorOf(cnet *ctx)
{
    if (!ctx->simulator) throw InvalidRequestError("the connection is not to a simulated PLC (cnet_open_sim)");
    return *ctx->simulator;
}

}  // namespace
}  // namespace cnetc

using namespace cnetc;
using cnethost::RequireInRange;
namespace limits = cnethost::limits;

extern "C" {

int cnet_open_serial(cnet_t **ctx, const char *device, int baud, char parity, int data_bits, int stop_bits)
{
    return Open(ctx, [&](cnet &) {
        Require(device, "the device");
        RequireInRange(limits::kBaud, baud);
        RequireInRange(limits::kDataBits, data_bits);
        RequireInRange(limits::kStopBits, stop_bits);
        return cnethost::OpenSerialLink({device, static_cast<unsigned>(baud), static_cast<unsigned>(data_bits),
                                         ParityOf(parity), static_cast<unsigned>(stop_bits)});
    });
}

int cnet_open_tcp(cnet_t **ctx, const char *endpoint, int connect_timeout_ms)
{
    return Open(ctx, [&](cnet &) {
        Require(endpoint, "the endpoint");
        RequireInRange(limits::kConnectTimeout, connect_timeout_ms);
        const auto timeout = connect_timeout_ms == 0 ? kDefaultConnectTimeout
                                                     : std::chrono::milliseconds(connect_timeout_ms);
        return cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(endpoint), timeout);
    });
}

int cnet_open_sim(cnet_t **ctx, int station)
{
    return Open(
        ctx,
        [&](cnet &connection) {
            RequireInRange(limits::kStation, station);
            cnetsim::Options options;
            options.stations = {static_cast<uint8_t>(station)};
            connection.simulator = std::make_shared<cnetsim::Simulator>(options);
            return cnethost::OpenSimLink(connection.simulator);
        },
        station >= 0 && station <= limits::kStation.most ? station : 1);
}

void cnet_close(cnet_t *ctx)
{
    // Destructors of the link and client do not throw; the guard is for
    // what they call.
    try {
        delete ctx;
    } catch (...) {
    }
}

int cnet_sim_add_fault(cnet_t *ctx, const char *rule)
{
    return Guarded(ctx, [&] {
        Require(rule, "the fault rule");
        cnetsim::Simulator &simulator = SimulatorOf(ctx);
        try {
            simulator.AddFault(cnetsim::ParseFaultRule(rule));
        } catch (const std::invalid_argument &e) {
            throw InvalidRequestError(std::string("fault rule '") + rule + "': " + e.what());
        }
        return CNET_OK;
    });
}

int cnet_sim_clear_faults(cnet_t *ctx)
{
    return Guarded(ctx, [&] {
        SimulatorOf(ctx).ClearFaults();
        return CNET_OK;
    });
}

}  // extern "C"
