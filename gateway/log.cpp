#include "gateway/log.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace cnetgw {
namespace {

bool ToJournal()
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

void Log(LogLevel level, std::string_view message)
{
    // The journal names the program on every line itself.
    std::string line = ToJournal() ? "<" + std::to_string(static_cast<int>(level)) + ">" : "cnet-gateway: ";
    line += message;
    line += '\n';
    // One write per line, so that lines of several threads never mix.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << line << std::flush;
}

}  // namespace cnetgw
