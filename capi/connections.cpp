// Opening and closing connections, and the simulated PLC's faults.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "capi/context.h"
#include "capi/driver_location.h"
#include "capi/operation_arguments.h"
#include "host/errors.h"
#include "host/open_link.h"
#include "host/setting_limits.h"
#include "sim/simulator.h"

namespace cnetc {
namespace {

using cnethost::InvalidRequestError;

// The open's link, and the simulator behind it if any, stored in the
// connection.
std::unique_ptr<cnethost::Link> OpenInto(cnet &connection, cnethost::LinkSpec description)
{
    // The opener outlives both calls below, because the simulator and the link have to come from
    // the same opener.
    const cnethost::LinkOpener opener(std::move(description));
    // The connection keeps its own reference to the simulator, since the fault functions reach it
    // later through SimulatorOf() after the opener is gone.
    connection.simulator = opener.Simulator();
    const cnethost::ClientOptions defaults;
    // The connection has no settings of its own yet, so the default response time-out feeds the
    // connect time-out. Adding it to the current time makes an absolute deadline.
    return opener.Open(cnethost::Clock::now() + cnethost::ConnectTimeout(opener.Description(), defaults.timing.responseTimeout));
}

// The shared tail of every open: a Client over `link`, stored in *ctx.
template <typename MakeLink>
int Open(cnet_t **ctx, MakeLink &&makeLink, int station = 1)
{
    // Without a place for a handle there is no connection to hold the message, so it goes to the
    // calling thread's slot.
    if (ctx == nullptr) return Fail(nullptr, CNET_EINVAL, "the cnet_t ** argument is NULL");
    *ctx = nullptr;
    // Clearing first means that a successful open leaves no message from an earlier failure on
    // this thread.
    OpenFailureMessage().clear();
    try {
        // The half-built connection is owned here until release(), so anything thrown below frees
        // it and the caller's handle stays NULL.
        auto connection = std::make_unique<cnet>();
        // The driver comes before the link, so a driver that cannot be loaded is reported ahead of
        // a bad device, endpoint or station.
        std::shared_ptr<const cnethost::Driver> driver = SharedDriver();
        std::unique_ptr<cnethost::Link> link = makeLink(*connection);
        cnethost::ClientOptions options;
        options.station = static_cast<uint8_t>(station);
        // The client gets the same cancellation object as the connection, which is how a cancel
        // request reaches a call already running in the client.
        options.cancellation = connection->cancellation;
        connection->client = std::make_unique<cnethost::Client>(std::move(driver), std::move(link), options);
        *ctx = connection.release();
        return CNET_OK;
    } catch (...) {
        // The unique_ptr has already destroyed the connection at this point, so the outcome can
        // only be kept for the thread.
        return FailWithCurrentException(nullptr);
    }
}

cnetsim::Simulator &SimulatorOf(cnet *ctx)
{
    // Callers run inside Guarded(), which turns this into CNET_EINVAL with the text as the
    // connection's last error.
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
    return Open(ctx, [&](cnet &connection) {
        Require(device, "the device");
        // Each number checked before it is narrowed into the link's description.
        RequireInRange(limits::kBaud, baud);
        RequireInRange(limits::kDataBits, data_bits);
        RequireInRange(limits::kStopBits, stop_bits);
        // The view covers exactly one character, because a lone char has no terminating NUL to
        // stop at.
        const std::optional<cnethost::Parity> p = cnethost::ParseParity(std::string_view(&parity, 1));
        if (!p) throw InvalidRequestError("parity must be 'N', 'E' or 'O'");
        return OpenInto(connection, cnethost::LinkSpec::Serial({device, static_cast<unsigned>(baud),
                                                                static_cast<unsigned>(data_bits), *p,
                                                                static_cast<unsigned>(stop_bits)}));
    });
}

int cnet_open_tcp(cnet_t **ctx, const char *endpoint, int connect_timeout_ms)
{
    return Open(ctx, [&](cnet &connection) {
        Require(endpoint, "the endpoint");
        return OpenInto(connection, cnethost::LinkSpec::Tcp(endpoint, std::chrono::milliseconds(connect_timeout_ms)));
    });
}

int cnet_open_sim(cnet_t **ctx, int station)
{
    // Open() narrows its station argument to uint8_t, so a number outside the range is replaced by
    // 1 here. The substitute never reaches a client: for station -1, the check in the lambda fails
    // first and the open ends with an error.
    return Open(
        ctx,
        [&](cnet &connection) {
            RequireInRange(limits::kStation, station);
            // The simulated PLC gets the same station number that the client will address.
            return OpenInto(connection, cnethost::LinkSpec::Simulated({{static_cast<uint8_t>(station)}, {}, {}}));
        },
        station >= 0 && station <= limits::kStation.most ? station : 1);
}

void cnet_close(cnet_t *ctx)
{
    // Destructors of the link and client do not throw; the guard is for
    // what they call.
    try {
        // Deleting NULL does nothing, so closing a connection that never opened is allowed.
        // Members are destroyed in reverse order of declaration, so the client goes before the
        // connection's reference to the simulator.
        delete ctx;
    } catch (...) {
    }
}

int cnet_sim_add_fault(cnet_t *ctx, const char *rule)
{
    return Guarded(ctx, [&] {
        // Checked before SimulatorOf(), so a NULL rule is the error reported even on a connection
        // without a simulator.
        Require(rule, "the fault rule");
        cnethost::AddFaultRule(SimulatorOf(ctx), rule);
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
