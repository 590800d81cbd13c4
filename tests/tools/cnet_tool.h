// Runs the built cnet tool and collects what it printed.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace tooltest {

// Puts the tool's path before the given arguments and runs it to collect its output, which Count
// and Lines then measure.
inline testing_support::RunResult Cnet(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{CNET_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::Run(argv);
}

inline size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Resumes after each match, so overlaps are not counted; an empty `what` would never advance.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

inline size_t Lines(const std::string &text) { return Count(text, "\n"); }

}  // namespace tooltest
