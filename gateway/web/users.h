// The page's users: a file of one user a line,
//   NAME ROLE HASH
// where ROLE is "read" (sees the page) or "write" (may also write tags)
// and HASH is libsodium's crypto_pwhash_str of the password (Argon2id,
// salted, slow by design). Blank lines and lines starting with '#' are
// skipped. `cnet-gateway --add-user FILE NAME` writes entries.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cnetweb {

enum class Role { Read, Write };

struct User {
    std::string name;
    Role role = Role::Read;
    std::string hash;
};

class UsersError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsersError naming the line of the first fault. `source` names the
// file in messages.
std::vector<User> ParseUsers(std::string_view text, const std::string &source);
std::vector<User> LoadUsers(const std::string &path);

// A user name: 1 to 64 of letters, digits, '.', '_', '-', '@'.
bool ValidUserName(std::string_view name);
std::optional<Role> ParseRole(std::string_view text);
const char *RoleName(Role role);

// Adds the user, or replaces the one of that name, in the file (made with
// mode 0600 when new), through a temporary file beside it. UsersError.
void AddUser(const std::string &path, const std::string &name, Role role, const std::string &password);

// libsodium's verification, a fraction of a second by design.
bool PasswordMatches(const User &user, const std::string &password);
// The same work for a name that is no user, so that the time a refusal
// takes does not tell which names exist.
void SpendVerificationTime(const std::string &password);

}  // namespace cnetweb
