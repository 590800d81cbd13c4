#include "tools/stop_signals.h"

#include <csignal>

namespace cnettool {
namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void OnStopSignal(int signal) { caught = signal; }

using Handler = void (*)(int);
Handler previousInt = SIG_DFL;
Handler previousTerm = SIG_DFL;

}  // namespace

StopSignals::StopSignals()
{
    caught = 0;
    previousInt = std::signal(SIGINT, OnStopSignal);
    previousTerm = std::signal(SIGTERM, OnStopSignal);
}

StopSignals::~StopSignals()
{
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
}

bool StopSignals::Stopped() { return caught != 0; }

int StopSignals::ExitStatus() { return caught == 0 ? 0 : 128 + caught; }

}  // namespace cnettool
