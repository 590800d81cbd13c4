// The page's command line, checked as a whole before the gateway starts:
//   --http [HOST:]PORT   --http-writes   --http-name NAME...
//   --http-users FILE    --http-cert FILE --http-key FILE
// Writes from a page without users are allowed on a loopback address only:
// on any other, anyone who reaches the port could write.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gateway/web/web_server.h"

namespace cnetweb {

struct PageCommandLine {
    std::string http;  // empty: no page
    bool writes = false;
    std::vector<std::string> names;
    std::string usersFile;
    std::string certFile, keyFile;
};

// std::invalid_argument naming the option at fault. Warnings (users on a
// network address without TLS) go to `warnings`, once.
WebOptions PageSettings(const PageCommandLine &line, std::ostream &warnings);

bool IsLoopback(const std::string &host);

// cnet-gateway --add-user FILE NAME [--role read|write]: the password from
// the terminal or standard input. The exit status.
int AddUserCommand(const std::string &file, const std::string &name, const std::string &role);

}  // namespace cnetweb
