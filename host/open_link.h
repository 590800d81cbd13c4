// Opening the line a LinkSpec names, in the library that links the
// simulator (cnethost_sim), so that the host library itself stays free of
// it. A LinkOpener is made once per line and opens it again after each
// failure, as a connection manager does: a simulator it made keeps its
// memory and faults across reopenings, and its maker may reach it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/errors.h"
#include "host/link.h"
#include "host/link_description.h"

namespace cnetsim {
class Simulator;
}

namespace cnethost {

// A fault rule or memory file of a simulator setup refused: what() says
// "fault rule 'RULE': why" or "memory file PATH: why"; Item() and Why()
// give the parts, for a front end to name them in its own syntax.
class SimulatorSetupError : public InvalidRequestError {
public:
    enum class Part { FaultRule, MemoryFile };
    SimulatorSetupError(Part part, std::string item, std::string why);
    Part WhichPart() const { return part_; }
    const std::string &Item() const { return item_; }
    const std::string &Why() const { return why_; }

private:
    Part part_;
    std::string item_, why_;
};

// Why the rule does not parse, or empty when it does.
std::string FaultRuleProblem(std::string_view rule);
// SimulatorSetupError when the rule does not parse.
void AddFaultRule(cnetsim::Simulator &simulator, std::string_view rule);

class LinkOpener {
public:
    // Checks the description (CheckLinkSpec) and, for a simulator, makes it:
    // every station served, the memory file loaded into each, the fault
    // rules added. InvalidRequestError or SimulatorSetupError, before
    // anything is opened. Given `simulator` (an earlier opener's, of the
    // same description), a simulator link goes on with it, its memory and faults.
    explicit LinkOpener(LinkSpec description, std::shared_ptr<cnetsim::Simulator> simulator = nullptr);
    ~LinkOpener();

    // Opens the line within `deadline` (a TCP connect is the only wait);
    // TransportError or TimeoutError when it cannot be opened, or
    // CancelledError when `cancellation` (if given) stops the wait.
    std::unique_ptr<Link> Open(Clock::time_point deadline, const Cancellation *cancellation = nullptr) const;

    const LinkSpec &Description() const { return description_; }
    // The simulator behind a simulator link, else null. Touch it only from
    // the thread that uses the link.
    const std::shared_ptr<cnetsim::Simulator> &Simulator() const { return simulator_; }

private:
    LinkSpec description_;
    std::shared_ptr<cnetsim::Simulator> simulator_;
};

// A LinkOpener's one opening, for a program that does not open again.
std::unique_ptr<Link> OpenLink(const LinkSpec &description, Clock::time_point deadline,
                               const Cancellation *cancellation = nullptr);

}  // namespace cnethost
