// The users file as --add-user writes it and as the gateway reads it, and
// sessions: the cookie's token, idle expiry, and the cap on open sessions.
#include "gateway/web/sessions.h"
#include "gateway/web/users.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Adding ada again replaces her entry where it stands, role and password both, so there are two
// users and she is still first.
TEST(Users, AddedUsersVerifyTheirOwnPasswordOnlyAndReplaceByName)
{
    testing_support::TempFolder dir;
    cnetweb::AddUser(dir / "users", "ada", cnetweb::Role::Read, "first");
    cnetweb::AddUser(dir / "users", "bob", cnetweb::Role::Read, "bob's");
    cnetweb::AddUser(dir / "users", "ada", cnetweb::Role::Write, "second");
    const auto users = cnetweb::LoadUsers(dir / "users");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "ada");
    EXPECT_EQ(users[0].role, cnetweb::Role::Write);
    EXPECT_TRUE(cnetweb::PasswordMatches(users[0], "second"));
    EXPECT_FALSE(cnetweb::PasswordMatches(users[0], "first"));
    EXPECT_FALSE(cnetweb::PasswordMatches(users[0], "bob's"));
    EXPECT_NE(users[0].hash, users[1].hash);
    // A space would split the name in a file whose fields are separated by spaces; an empty
    // password is refused as well.
    EXPECT_THROW(cnetweb::AddUser(dir / "users", "no spaces", cnetweb::Role::Read, "x"), cnetweb::UsersError);
    EXPECT_THROW(cnetweb::AddUser(dir / "users", "eve", cnetweb::Role::Read, ""), cnetweb::UsersError);
}

TEST(Users, AFileThatIsNotOneIsRefusedWithItsLine)
{
    // These cases only parse the file, so a text in the form of a hash is enough.
    const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
    struct Case {
        const char *what;
        std::string text;
        const char *message;
    };
    // Messages start with the file's name and the line, counted from 1 with comments and blank
    // lines included: the second ada comes after a blank line, hence 3.
    const Case cases[] = {
        {"two words", "# users\nada write\n", "users:2: a user is NAME ROLE HASH"},
        {"an unknown role", "ada admin " + hash + "\n", "users:1: the role is read or write"},
        {"a name with a colon", "a:da read " + hash + "\n", "users:1: a user name"},
        {"a plain password", "ada read secret\n", "users:1: the hash is not one"},
        {"a user twice", "ada read " + hash + "\n\nada write " + hash + "\n", "users:3: user 'ada' is there twice"},
    };
    for (const Case &c : cases) {
        try {
            cnetweb::ParseUsers(c.text, "users");
            // Reached only if nothing was thrown.
            ADD_FAILURE() << c.what << ": taken";
        } catch (const cnetweb::UsersError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Comments, blank lines and Windows line ends make an empty list, not an error.
    EXPECT_EQ(cnetweb::ParseUsers("\n# none yet\r\n  \n", "users").size(), 0u);
}

TEST(Sessions, TheCookieCarriesOnlyAWellFormedToken)
{
    // A token is 64 lower-case hex digits. One digit short, a letter beyond f, or a cookie whose
    // name merely ends in cnet_session gives none.
    const std::string token(64, 'f');
    struct Case {
        std::string header;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"cnet_session=" + token, token},
        {"theme=dark; cnet_session=" + token + "; other=1", token},
        {"cnet_session=" + token.substr(1), std::nullopt},
        {"cnet_session=" + std::string(64, 'G'), std::nullopt},
        {"xcnet_session=" + token, std::nullopt},
        {"", std::nullopt},
        {";;;", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(cnetweb::SessionStore::TokenIn(c.header), c.token) << c.header;
}

TEST(Sessions, EndAfterIdleTimeAndTheOldestGoesWhenFull)
{
    // Ten seconds of idle time and room for two. The time is passed in with each call, so nothing
    // here has to wait.
    cnetweb::SessionStore sessions(10s, 2);
    const auto t0 = cnetweb::SessionStore::Clock::time_point{} + 1h;
    const std::string a = sessions.Open("ada", cnetweb::Role::Write, t0);
    const std::string b = sessions.Open("bob", cnetweb::Role::Read, t0 + 1s);
    ASSERT_TRUE(sessions.Find(a, t0 + 9s));  // used: its idle time starts again
    // The session's csrf value is not the cookie's token.
    EXPECT_NE(sessions.Find(a, t0 + 9s)->csrf, a);
    // Oldest goes by last use, not by opening: ada's was opened first but used at 9s, bob's last
    // at 1s.
    const std::string c = sessions.Open("cy", cnetweb::Role::Read, t0 + 10s);  // bob's is the oldest
    EXPECT_FALSE(sessions.Find(b, t0 + 10s));
    EXPECT_TRUE(sessions.Find(c, t0 + 10s));
    // Nine seconds after the last use, so still open, and the idle time now runs from 18s; 29s is
    // eleven later.
    EXPECT_TRUE(sessions.Find(a, t0 + 18s));
    EXPECT_FALSE(sessions.Find(a, t0 + 29s));  // ten seconds unused
    sessions.Close(c);
    // At 11s this session would be within its idle time, so only Close explains that it is gone.
    EXPECT_FALSE(sessions.Find(c, t0 + 11s));
}

}  // namespace
