// Who may see and write through the page.
//
// Without users the page is open to read, and writes follow --http-writes
// (which the gateway allows on a loopback address only). With users
// (--http-users FILE) everything under /api/ but the sign-in needs a
// session: POST /api/signin {"user","password"} answers with the session's
// cookie and {"user","role","csrf"}; a write also needs the role "write"
// and the session's token in X-CSRF-Token. A wrong password is answered
// after a second; after three in a row the address that sent them is
// refused sign-ins for 1, 2, 4 ... up to 60 seconds (429) without a
// password being tried. Verifications run two at a time at most (each
// takes 64 MiB for a moment).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/web/sessions.h"
#include "gateway/web/users.h"
#include "host/back_off.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace cnetweb {

struct AccessOptions {
    std::optional<std::vector<User>> users;
    bool writes = false;  // without users: --http-writes
    bool tls = false;
    std::chrono::milliseconds wrongPasswordDelay{1000};
    std::chrono::milliseconds signInLockout{1000};  // after three wrong in a row, doubling up to 60 times this
};

struct Access {
    bool signedIn = false;
    bool mayRead = false;
    bool mayWrite = false;
    std::string user{};
    std::string csrf{};
};

class PageAccess {
public:
    explicit PageAccess(AccessOptions options);

    bool HasUsers() const { return options_.users.has_value(); }
    Access Of(const httplib::Request &request);
    // Why a write from `access` is refused (status and message), if it is.
    std::optional<std::pair<int, std::string>> WriteRefusal(const httplib::Request &request, const Access &access) const;
    // The request's session as the page learns it (GET /api/session).
    nlohmann::json Describe(const Access &access) const;

    void SignIn(const httplib::Request &request, httplib::Response &response);
    void SignOut(const httplib::Request &request, httplib::Response &response);

private:
    struct Lockout {
        explicit Lockout(cnethost::BackOff w) : wait(w) {}
        int failures = 0;
        std::chrono::steady_clock::time_point until;
        cnethost::BackOff wait;  // after the free tries
    };
    std::optional<std::chrono::seconds> LockedOut(const std::string &address);
    void Failed(const std::string &address);
    const User *Find(const std::string &name) const;

    AccessOptions options_;
    SessionStore sessions_;
    std::mutex mutex_;
    std::map<std::string, Lockout> lockouts_;  // by client address
    std::counting_semaphore<2> verifying_{2};  // each verification takes 64 MiB for a moment
};

}  // namespace cnetweb
