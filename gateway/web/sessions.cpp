/*
 * Keeps the open sessions in memory and reads and writes the cookie that carries their tokens.
 * Open issues a token, Find looks it up and renews it on each use, and Close forgets it. The mutex
 * guards the map in all three; the cookie and comparison helpers are static and touch no shared
 * state.
 */
#include "gateway/web/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace cnetweb {
namespace {

constexpr const char *kCookie = "cnet_session";

std::string RandomToken()
{
    // 32 bytes become 64 lower-case hex digits and a terminator. TokenIn accepts exactly that
    // form, so the two must change together.
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace

SessionStore::SessionStore(std::chrono::seconds idle, std::size_t most) : idle_(idle), most_(most)
{
    // Must succeed before RandomToken draws its bytes; repeated calls are harmless.
    if (sodium_init() < 0) throw UsersError("libsodium cannot start");
}

std::string SessionStore::Open(const std::string &user, Role role, Clock::time_point now)
{
    const std::string token = RandomToken();
    std::lock_guard lock(mutex_);
    // Find renews lastUse, so the session that goes is the one longest unused, not the one opened
    // first.
    if (sessions_.size() >= most_) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                             [](auto &a, auto &b) { return a.second.lastUse < b.second.lastUse; });
        sessions_.erase(oldest);
    }
    sessions_[token] = {{user, role, RandomToken()}, now};
    return token;
}

std::optional<Session> SessionStore::Find(const std::string &token, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    // Expired sessions are dropped when they are next asked for; no timer sweeps them.
    if (now - it->second.lastUse > idle_) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.session;
}

void SessionStore::Close(const std::string &token)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

std::optional<std::string> SessionStore::TokenIn(const std::string &cookieHeader)
{
    const std::string name = std::string(kCookie) + "=";
    size_t at = 0;
    while (at < cookieHeader.size()) {
        while (at < cookieHeader.size() && (cookieHeader[at] == ' ' || cookieHeader[at] == ';')) ++at;
        // The last pair has no semicolon: find gives npos, and min brings it back to the header's
        // length.
        const size_t end = std::min(cookieHeader.find(';', at), cookieHeader.size());
        const std::string pair = cookieHeader.substr(at, end - at);
        if (pair.starts_with(name)) {
            std::string token = pair.substr(name.size());
            // A malformed value does not end the search; a later cookie of the same name may still
            // match.
            if (token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                }))
                return token;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string SessionStore::SetCookie(const std::string &token, bool secure)
{
    return std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

std::string SessionStore::ClearCookie(bool secure)
{
    return std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

bool SessionStore::SameToken(const std::string &a, const std::string &b)
{
    // sodium_memcmp compares one given length, so the sizes must agree first.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace cnetweb
