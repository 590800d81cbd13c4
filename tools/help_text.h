// The reference that `cnet --help` and every command's help end with, so
// that help stands alone without the README: address letters and ranges,
// value types, exit statuses, fault rules, and examples. Every example is
// a command that runs as shown against the embedded simulator (a test runs
// them all).
#pragma once

#include <string>
#include <vector>

namespace cnettool {

// The examples of one command ("read", "write", "set", "poll"), or of all.
std::vector<std::string> Examples(const std::string &command = "");

// Examples, then the reference sections.
std::string HelpFooter(const std::string &command = "");

// "cnet 1.0.0" and where the driver is found.
std::string VersionText();

}  // namespace cnettool
