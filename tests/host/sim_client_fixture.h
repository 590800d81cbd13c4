// A Client talking to a simulator in the same process, with short
// time-outs, and a record of every frame it sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/client.h"
#include "protocol/frame_text.h"
#include "host/sim_link.h"
#include "loaded_driver.h"

namespace hosttest {

class SimClientTest : public ::testing::Test {
protected:
    SimClientTest() { Connect(); }

    // A new client on the same simulator, with options changed by `adjust`.
    template <typename Adjust>
    void Connect(Adjust adjust)
    {
        cnethost::ClientOptions options;
        options.station = 1;
        options.timing.responseTimeout = std::chrono::milliseconds(100);
        options.timing.interByteTimeout = std::chrono::milliseconds(50);
        options.readRetries = 2;
        options.trace = [this](const cnethost::TraceEvent &event) {
            if (event.direction == cnethost::TraceDirection::Sent) sent.push_back(cnetprotocol::FrameText(event.bytes));
        };
        adjust(options);
        client = std::make_unique<cnethost::Client>(LoadedDriver(), cnethost::OpenSimLink(sim), options);
    }
    void Connect()
    {
        Connect([](cnethost::ClientOptions &) {});
    }

    void Fault(const std::string &rule) { sim->AddFault(cnetsim::ParseFaultRule(rule)); }
    cnetsim::Memory &Memory() { return sim->MemoryOf(1); }

    std::shared_ptr<cnetsim::Simulator> sim = std::make_shared<cnetsim::Simulator>();
    std::unique_ptr<cnethost::Client> client;
    std::vector<std::string> sent;  // every frame sent, as text
};

}  // namespace hosttest
