// A password for cnet-gateway --add-user: asked twice on the terminal with
// echo off, or read as one line from standard input when that is no
// terminal (a script's pipe). std::runtime_error when none comes.
#pragma once

#include <string>

namespace cnetgw {

std::string ReadNewPassword(const std::string &user);

}  // namespace cnetgw
