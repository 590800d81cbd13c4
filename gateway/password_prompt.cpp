/*
 * Either way the password comes through one getline on standard input. The terminal branch
 * switches echo off around it and runs it twice, the second time to compare.
 */
#include "gateway/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace cnetgw {
namespace {

std::string Line(std::istream &in)
{
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("no password given");
    // A pipe with CRLF line ends leaves the carriage return behind getline: "abc\r" becomes "abc".
    // An empty line is returned as it is; a failed read throws.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo stays off while the password is typed, and comes back whatever happens.
std::string Hidden(const std::string &prompt)
{
    std::cerr << prompt << std::flush;
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input not yet read, so keys struck before the prompt stay out of the
    // password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    try {
        line = Line(std::cin);
    } catch (...) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::cerr << "\n";
        throw;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::cerr << "\n";
    return line;
}

}  // namespace

std::string ReadNewPassword(const std::string &user)
{
    if (!isatty(STDIN_FILENO)) return Line(std::cin);
    const std::string first = Hidden("password for " + user + ": ");
    if (Hidden("the same again: ") != first) throw std::runtime_error("the two passwords differ");
    return first;
}

}  // namespace cnetgw
