// Signed-in page users: a session is a random token in a cookie
// (HttpOnly, SameSite=Strict, Secure under TLS) and a second random token
// the page sends in X-CSRF-Token with every write, which another site's
// page can neither read nor guess. Sessions end after a time without use,
// and the oldest goes when too many are open.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/web/users.h"

namespace cnetweb {

struct Session {
    std::string user;
    Role role = Role::Read;
    std::string csrf;
};

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionStore(std::chrono::seconds idle = std::chrono::hours(8), std::size_t most = 1000);

    // The new session's token.
    std::string Open(const std::string &user, Role role, Clock::time_point now = Clock::now());
    // The session of a token, its idle time renewed; nothing when unknown or expired.
    std::optional<Session> Find(const std::string &token, Clock::time_point now = Clock::now());
    void Close(const std::string &token);

    // The cookie's value in a Cookie header, if it holds one.
    static std::optional<std::string> TokenIn(const std::string &cookieHeader);
    static std::string SetCookie(const std::string &token, bool secure);
    static std::string ClearCookie(bool secure);
    // Compared in constant time.
    static bool SameToken(const std::string &a, const std::string &b);

private:
    struct Entry {
        Session session;
        Clock::time_point lastUse;
    };

    const std::chrono::seconds idle_;
    const std::size_t most_;
    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
};

}  // namespace cnetweb
