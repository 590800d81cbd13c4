/*
 * Decides what a request may read or write, and signs users in and out. Of turns a request into an
 * Access, which WriteRefusal and Describe then work from, so both must be given the Access of the
 * request at hand. Without users there are no sessions and one option decides on writes; with
 * users the session named by the cookie does. Failed sign-ins are counted by remote address in
 * lockouts_, under mutex_, and a successful one clears the count.
 */
#include "gateway/web/page_access.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "gateway/json_text.h"

namespace cnetweb {
namespace {

constexpr std::size_t kMostLockouts = 10000;
constexpr int kFreeTries = 3;
constexpr int kLongestLockout = 60;  // times the first

void Send(httplib::Response &response, int status, const nlohmann::json &body)
{
    response.status = status;
    // These answers can carry a session's token and depend on who asks, so no cache may keep them.
    response.set_header("Cache-Control", "no-store");
    response.set_content(cnetgw::JsonText(body), "application/json");
}

}  // namespace

PageAccess::PageAccess(AccessOptions options) : options_(std::move(options)) {}

// Reads options_.users without a check, so callers test HasUsers first. The pointer leads into
// that list and holds only while the list is unchanged.
const User *PageAccess::Find(const std::string &name) const
{
    for (const User &u : *options_.users)
        if (u.name == name) return &u;
    return nullptr;
}

Access PageAccess::Of(const httplib::Request &request)
{
    if (!HasUsers()) return {.signedIn = false, .mayRead = true, .mayWrite = options_.writes};
    const auto token = SessionStore::TokenIn(request.get_header_value("Cookie"));
    if (!token) return {};
    const auto session = sessions_.Find(*token);
    if (!session) return {};
    return {.signedIn = true,
            .mayRead = true,
            .mayWrite = session->role == Role::Write,
            .user = session->user,
            .csrf = session->csrf};
}

std::optional<std::pair<int, std::string>> PageAccess::WriteRefusal(const httplib::Request &request,
                                                                    const Access &access) const
{
    if (!HasUsers()) {
        if (!access.mayWrite)
            return std::pair{403, std::string("writes from the page are off: start the gateway with --http-writes "
                                              "(loopback) or --http-users")};
        return std::nullopt;
    }
    if (!access.signedIn) return std::pair{401, std::string("sign in first")};
    if (!access.mayWrite) return std::pair{403, "user " + access.user + " may only read"};
    // A browser may attach the cookie to a request that another site caused, so the cookie alone
    // does not prove that the page sent the write; the header must repeat the session's token.
    if (!SessionStore::SameToken(request.get_header_value("X-CSRF-Token"), access.csrf))
        return std::pair{403, std::string("the write lacks this session's token (X-CSRF-Token)")};
    return std::nullopt;
}

nlohmann::json PageAccess::Describe(const Access &access) const
{
    nlohmann::json d{{"users", HasUsers()}, {"writes", access.mayWrite}};
    if (access.signedIn) {
        d["user"] = access.user;
        d["role"] = access.mayWrite ? "write" : "read";
        d["csrf"] = access.csrf;
    } else {
        d["user"] = nullptr;
    }
    return d;
}

std::optional<std::chrono::seconds> PageAccess::LockedOut(const std::string &address)
{
    std::lock_guard lock(mutex_);
    const auto it = lockouts_.find(address);
    const auto now = std::chrono::steady_clock::now();
    if (it == lockouts_.end() || now >= it->second.until) return std::nullopt;
    // Rounded up, so that 0.2 s left is reported as 1 s and not as 0.
    return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

void PageAccess::Failed(const std::string &address)
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (lockouts_.size() >= kMostLockouts) {
        // At the size limit, entries whose lockout has passed go first; if that frees nothing, one
        // entry is dropped, so the table stays bounded however many addresses fail.
        std::erase_if(lockouts_, [&](const auto &entry) { return entry.second.until < now; });
        if (lockouts_.size() >= kMostLockouts) lockouts_.erase(lockouts_.begin());
    }
    // For an address already in the table try_emplace changes nothing, so its failure count and
    // the state of its back-off carry on.
    Lockout &l = lockouts_.try_emplace(address, cnethost::BackOff(options_.signInLockout,
                                                                  options_.signInLockout * kLongestLockout))
                     .first->second;
    // Counting from 0, the first two failures return below and the third sets a lockout. The count
    // then stays at 3, so each later failure sets one again.
    l.failures = std::min(l.failures + 1, kFreeTries);
    if (l.failures < kFreeTries) return;
    l.until = now + l.wait.Step();
}

void PageAccess::SignIn(const httplib::Request &request, httplib::Response &response)
{
    if (!HasUsers()) return Send(response, 404, {{"error", "this page has no users: start with --http-users FILE"}});
    // Checked before the password work, so a locked-out address does not take up a verification.
    if (const auto wait = LockedOut(request.remote_addr))
        return Send(response, 429,
                    {{"error", "too many wrong passwords from here: try again in " + std::to_string(wait->count()) + " s"}});
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() || !body.contains("password") ||
        !body["password"].is_string())
        return Send(response, 400, {{"error", "sign in with {\"user\": NAME, \"password\": PASSWORD}"}});
    const std::string name = body["user"].get<std::string>(), password = body["password"].get<std::string>();
    const User *user = ValidUserName(name) ? Find(name) : nullptr;
    verifying_.acquire();
    bool matches = false;
    try {
        // An unknown name also spends verification time and then yields false; otherwise it would
        // be answered sooner than a wrong password and so be told apart.
        matches = user ? PasswordMatches(*user, password) : (SpendVerificationTime(password), false);
    } catch (...) {
        // Without this release an exception would lose the slot for good, and later sign-ins could
        // wait forever in acquire.
        verifying_.release();
        throw;
    }
    verifying_.release();
    if (!matches) {
        // The delay comes after the release and outside the mutex, so it holds up only this
        // request's thread.
        std::this_thread::sleep_for(options_.wrongPasswordDelay);
        Failed(request.remote_addr);
        return Send(response, 401, {{"error", "wrong user name or password"}});
    }
    {
        std::lock_guard lock(mutex_);
        lockouts_.erase(request.remote_addr);
    }
    // user cannot be null here, since matches becomes true only for a user that was found.
    const std::string token = sessions_.Open(user->name, user->role);
    response.set_header("Set-Cookie", SessionStore::SetCookie(token, options_.tls));
    const auto session = sessions_.Find(token);
    Send(response, 200,
         {{"users", true}, {"user", user->name}, {"role", RoleName(user->role)}, {"writes", user->role == Role::Write},
          {"csrf", session ? session->csrf : ""}});
}

void PageAccess::SignOut(const httplib::Request &request, httplib::Response &response)
{
    if (const auto token = SessionStore::TokenIn(request.get_header_value("Cookie"))) sessions_.Close(*token);
    // The cookie is cleared even when the request named no session, so signing out twice gives the
    // same answer.
    response.set_header("Set-Cookie", SessionStore::ClearCookie(options_.tls));
    Send(response, 200, {{"users", HasUsers()}, {"user", nullptr}});
}

}  // namespace cnetweb
