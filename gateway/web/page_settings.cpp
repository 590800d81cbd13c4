/*
 * Turns the page's command line into the options the web server runs with, and adds page users
 * from the command line. PageSettings settles the users before it weighs the address, because both
 * the refusal of open writes and the warning about TLS depend on whether users were given. Its
 * faults leave as std::invalid_argument, while AddUserCommand reports on standard error and
 * returns an exit status.
 */
#include "gateway/web/page_settings.h"

#include <arpa/inet.h>

#include <iostream>
#include <stdexcept>

#include "gateway/password_prompt.h"

namespace cnetweb {

bool IsLoopback(const std::string &host)
{
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

WebOptions PageSettings(const PageCommandLine &line, std::ostream &warnings)
{
    WebOptions web;
    web.endpoint = ParseHttpEndpoint(line.http);
    web.writes = line.writes;
    web.names = line.names;
    // Unequal emptiness means just one of the two was given; both or neither pass.
    if (line.certFile.empty() != line.keyFile.empty())
        throw std::invalid_argument("--http-cert and --http-key go together");
    web.certFile = line.certFile;
    web.keyFile = line.keyFile;
    if (!line.usersFile.empty()) {
        try {
            web.users = LoadUsers(line.usersFile);
        } catch (const UsersError &e) {
            throw std::invalid_argument(std::string("--http-users: ") + e.what());
        }
        // An empty list would still count as users below and lift the loopback rule, with nobody
        // able to sign in.
        if (web.users->empty())
            throw std::invalid_argument("--http-users " + line.usersFile + ": the file holds no user");
    }
    const bool loopback = IsLoopback(web.endpoint.host);
    if (web.writes && !web.users && !loopback)
        throw std::invalid_argument("--http-writes on " + web.endpoint.host +
                                    " would let anyone who reaches the port write to the PLCs: "
                                    "give users with --http-users FILE, or serve on a loopback address");
    if (web.users && !loopback && web.certFile.empty())
        warnings << "cnet-gateway: warning: the page's users sign in on " << web.endpoint.host
                 << " without TLS: passwords and session cookies cross the network in the clear "
                    "(give --http-cert and --http-key)\n";
    return web;
}

int AddUserCommand(const std::string &file, const std::string &name, const std::string &role)
{
    // Role and name are checked before the password is asked for; these faults return 2, a failure
    // while adding returns 1.
    const auto parsed = ParseRole(role);
    if (!parsed) {
        std::cerr << "cnet-gateway: --role is read or write, not '" << role << "'\n";
        return 2;
    }
    if (!ValidUserName(name)) {
        std::cerr << "cnet-gateway: a user name is letters, digits and . _ - @ (up to 64)\n";
        return 2;
    }
    try {
        AddUser(file, name, *parsed, cnetgw::ReadNewPassword(name));
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "cnet-gateway: " << file << ": user " << name << " (" << role << ")\n";
    return 0;
}

}  // namespace cnetweb
