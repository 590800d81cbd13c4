// A Client on a cnet-sim process, over its pseudo-terminal (through the
// serial link) or its TCP port, with time-outs for a loaded machine.
#pragma once

#include <chrono>
#include <memory>

#include "host/client.h"
#include "host/serial_link.h"
#include "host/tcp_link.h"
#include "loaded_driver.h"
#include "support/sim_process.h"

namespace hosttest {

inline std::unique_ptr<cnethost::Client> ClientOf(const testing_support::SimProcess &sim, int retries = 2)
{
    std::unique_ptr<cnethost::Link> link;
    if (sim.Transport() == testing_support::SimTransport::Pty) {
        cnethost::SerialSettings serial;
        serial.device = sim.Address();
        serial.baud = 115200;
        link = cnethost::OpenSerialLink(serial);
    } else {
        link = cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(sim.Address()), std::chrono::seconds(5));
    }
    cnethost::ClientOptions options;
    // Generous: these peers are processes on a loaded machine.
    options.timing.responseTimeout = std::chrono::milliseconds(1000);
    options.timing.interByteTimeout = std::chrono::milliseconds(300);
    options.readRetries = retries;
    return std::make_unique<cnethost::Client>(LoadedDriver(), std::move(link), options);
}

}  // namespace hosttest
