/*
 * Reads, checks and rewrites the users file, and hashes and verifies passwords with libsodium.
 * LoadUsers hands the text to ParseUsers, which stops at the first faulty line, so a list is
 * either complete or not returned at all. AddUser loads the present list, changes one entry and
 * replaces the whole file. Failures leave as UsersError, except in PasswordMatches, which answers
 * only true or false.
 */
#include "gateway/web/users.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cnetweb {
namespace {

void InitSodium()
{
    if (sodium_init() < 0) throw UsersError("libsodium cannot start");
}

std::string Hash(const std::string &password)
{
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    // The result is a terminated string that holds the salt and the cost limits along with the
    // hash, so verification needs nothing else stored. It fails when the memory for the work
    // cannot be had.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw UsersError("not enough memory to hash the password");
    return out;
}

std::vector<std::string_view> Words(std::string_view line)
{
    // The words are views into the line and live only as long as its text; ParseUsers copies the
    // ones it keeps.
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string Lines(const std::vector<User> &users)
{
    // The file is built from the entries alone, so an earlier file's own comments and blank lines
    // are not carried over.
    std::string text = "# cnet-gateway page users: NAME ROLE HASH (cnet-gateway --add-user FILE NAME)\n";
    for (const User &u : users) text += u.name + " " + RoleName(u.role) + " " + u.hash + "\n";
    return text;
}

}  // namespace

bool ValidUserName(std::string_view name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '@';
    });
}

std::optional<Role> ParseRole(std::string_view text)
{
    if (text == "read") return Role::Read;
    if (text == "write") return Role::Write;
    return std::nullopt;
}

const char *RoleName(Role role) { return role == Role::Write ? "write" : "read"; }

std::vector<User> ParseUsers(std::string_view text, const std::string &source)
{
    std::vector<User> users;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // On a last line without a newline end is npos, and substr then takes all that is left.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // Files with CRLF line ends are accepted; otherwise the '\r' would become part of the
        // hash.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto words = Words(line);
        if (words.empty() || words[0].front() == '#') continue;
        const std::string where = source + ":" + std::to_string(number) + ": ";
        if (words.size() != 3) throw UsersError(where + "a user is NAME ROLE HASH");
        if (!ValidUserName(words[0])) throw UsersError(where + "a user name is letters, digits and . _ - @ (up to 64)");
        const auto role = ParseRole(words[1]);
        if (!role) throw UsersError(where + "the role is read or write");
        // Only the prefix and the length are checked here, not whether the hash can be verified.
        // The length must leave room for the terminator within crypto_pwhash_STRBYTES.
        if (!words[2].starts_with("$argon2") || words[2].size() >= crypto_pwhash_STRBYTES)
            throw UsersError(where + "the hash is not one cnet-gateway --add-user writes");
        // With two entries of one name, which role and password hold would depend on the search
        // order.
        if (std::any_of(users.begin(), users.end(), [&](const User &u) { return u.name == words[0]; }))
            throw UsersError(where + "user '" + std::string(words[0]) + "' is there twice");
        users.push_back({std::string(words[0]), *role, std::string(words[2])});
    }
    return users;
}

std::vector<User> LoadUsers(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsersError(path + ": cannot read the users file: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    InitSodium();
    return ParseUsers(text.str(), path);
}

void AddUser(const std::string &path, const std::string &name, Role role, const std::string &password)
{
    if (!ValidUserName(name)) throw UsersError("a user name is letters, digits and . _ - @ (up to 64)");
    if (password.empty()) throw UsersError("the password is empty");
    std::vector<User> users;
    // An existing file must load without fault before anything is written, so one with a bad line
    // is left as it is.
    if (access(path.c_str(), F_OK) == 0) users = LoadUsers(path);
    const std::string hash = Hash(password);
    const auto same = std::find_if(users.begin(), users.end(), [&](const User &u) { return u.name == name; });
    if (same != users.end()) *same = {name, role, hash};
    else users.push_back({name, role, hash});

    const std::string temporary = path + ".new";
    // ofstream creates files with mode 0666 less the umask, which 077 turns into 0600, so the
    // hashes are never readable by others, even briefly. The umask belongs to the whole process
    // and is put back as soon as the file is open.
    const mode_t old = umask(077);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    umask(old);
    out << Lines(users);
    // Closing flushes what is buffered, so a full disk shows in the test of out below, before the
    // rename.
    out.close();
    // The rename replaces the old file in one step: a reader finds the old list or the new one,
    // never half of either. On failure the old file stays and the temporary one is removed.
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw UsersError(path + ": cannot write the users file: " + std::strerror(errno));
    }
}

bool PasswordMatches(const User &user, const std::string &password)
{
    // Salt and cost are read from the stored hash, so entries made with other limits still verify.
    return crypto_pwhash_str_verify(user.hash.c_str(), password.data(), password.size()) == 0;
}

void SpendVerificationTime(const std::string &password)
{
    // Made once, on the first call, with the same limits as the entries AddUser writes, so that
    // verifying against it costs the same work.
    static const std::string decoy = Hash("a password no one has");
    // Only the time it takes matters: the decoy never matches.
    [[maybe_unused]] const int ignored = crypto_pwhash_str_verify(decoy.c_str(), password.data(), password.size());
}

}  // namespace cnetweb
