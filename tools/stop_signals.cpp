/*
 * Records a stop signal and cancels the client's wait through file-wide state that the handler can
 * reach. Because that state is shared, only one StopSignals may be alive at a time.
 */
#include "tools/stop_signals.h"

#include <csignal>

namespace cnettool {
namespace {

volatile std::sig_atomic_t caught = 0;
cnethost::Cancellation *volatile target = nullptr;

extern "C" void OnStopSignal(int signal)
{
    caught = signal;
    if (target != nullptr) target->Cancel();  // one lock-free atomic store
    // Restoring the default here is what lets a repeated signal end the program.
    std::signal(signal, SIG_DFL);
}

using Handler = void (*)(int);
Handler previousInt = SIG_DFL;
Handler previousTerm = SIG_DFL;

}  // namespace

StopSignals::StopSignals(std::shared_ptr<cnethost::Cancellation> cancellation)
    : cancellation_(std::move(cancellation))
{
    caught = 0;
    // Set before the handlers are installed, so an immediate signal already finds its target.
    target = cancellation_.get();
    previousInt = std::signal(SIGINT, OnStopSignal);
    previousTerm = std::signal(SIGTERM, OnStopSignal);
}

StopSignals::~StopSignals()
{
    // The handlers go first, so that a late signal does not reach a Cancellation about to be
    // released.
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    target = nullptr;
}

bool StopSignals::Stopped() { return caught != 0; }

int StopSignals::ExitStatus() { return caught == 0 ? 0 : 128 + caught; }

}  // namespace cnettool
