// The page's API over plain HTTP, against a server in this process with a
// board of three tags and a stand-in for the gateway's write path that
// records what reaches it and answers as told.
#include "gateway/web/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

#include "gateway/web/event_hub.h"
#include "gateway/web/live_board.h"
#include "stream_reader.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::StreamReader;

// The order is part of the contract with the tests: they look for line1/temp, line1/setpoint and
// line2/run at positions 0, 1 and 2 of /api/tags, and UpdateReadTimes names tags by the same
// positions. A new tag belongs at the end, and the count of three in the tags test must follow.
// Only line1/setpoint is marked writable.
std::vector<cnetweb::TagInfo> Catalogue()
{
    return {
        {.name = "line1/temp", .link = "line1", .station = 1, .address = "D100", .type = "f32", .unit = "degC"},
        {.name = "line1/setpoint", .link = "line1", .station = 1, .address = "D200", .type = "i16", .writable = true},
        {.name = "line2/run", .link = "line2", .station = 3, .address = "M5", .type = "bool"},
    };
}

struct WriteCall {
    std::string tag;
    json value;
    std::string user;
};

class WebApi : public testing::Test {
protected:
    // As in the gateway: a client that hangs up is an error on its socket,
    // not a signal that ends the process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Port 0 lets the system pick a free port, and Start keeps the real one in port_, so clients
    // can only be made after it. `more` runs last before the server is built and can therefore
    // override anything set here.
    void Start(bool writes, std::chrono::milliseconds writeWait = 5s, std::size_t maxStreams = 8,
               const std::function<void(cnetweb::WebOptions &)> &more = {})
    {
        // Four trend points are few enough for a test to overflow the ring with a handful of
        // updates.
        board_ = std::make_unique<cnetweb::LiveBoard>(
            "test", Catalogue(), std::vector<std::string>{"line1", "line2"},
            cnetweb::BoardOptions{.trendPoints = 4, .maxStreams = maxStreams});
        cnetweb::WebOptions options{.endpoint = {"127.0.0.1", 0}, .writes = writes, .writeWait = writeWait};
        if (more) more(options);
        // With answer_ set, the write completes inside this call; without it the completion is
        // parked in pending_ and the request runs into writeWait. `done` is called with mutex_
        // held, so nothing it does on the same thread may call Calls(), which would lock the mutex
        // again.
        server_ = std::make_unique<cnetweb::WebServer>(options, *board_, [this](auto &tag, auto &value, auto &asker, auto done) {
            std::lock_guard lock(mutex_);
            calls_.push_back({tag, value, asker.user});
            if (answer_) done(*answer_);
            else pending_.push_back(std::move(done));
        });
        port_ = server_->Start();
    }

    void TearDown() override
    {
        // A test may end before it has called Start, which leaves server_ null. One test also
        // stops the server itself, so Stop has to bear a second call.
        if (server_) server_->Stop();
    }

    // A new client, and so a new connection, for each call. Its read time-out of 10 s is longer
    // than the default writeWait of 5 s, so the server's own time-out answer arrives before the
    // client gives up.
    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        return client;
    }

    // The body is sent as given and not built from JSON, so that tests can post broken text and
    // wrong content types.
    httplib::Result PostWrite(const std::string &body, const std::string &type = "application/json",
                              httplib::Headers headers = {})
    {
        return Client().Post("/api/write", headers, body, type.c_str());
    }

    // Returns a copy taken under the lock, so the caller can inspect it without holding mutex_.
    std::vector<WriteCall> Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Declared before server_ and so destroyed after it: the server reads this board while it
    // runs.
    std::unique_ptr<cnetweb::LiveBoard> board_;
    std::unique_ptr<cnetweb::WebServer> server_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::optional<json> answer_;
    std::vector<WriteCall> calls_;
    std::vector<cnetweb::WriteCompletion> pending_;
};

// Parses without exceptions: text that is not JSON gives a discarded value, for which is_object()
// is false, so the test fails with its own message instead of a throw. The result must hold a
// response.
json Body(const httplib::Result &result)
{
    return json::parse(result->body, nullptr, false);
}

// Every refusal is a 4xx with a JSON error, and none reaches the write path.
TEST_F(WebApi, BadRequestsGetA4xxWithAJsonErrorAndWriteNothing)
{
    // Writes are switched on so that each refusal below comes from the check under test and not
    // from the general ban on writes.
    Start(true);
    struct Case {
        const char *what;
        std::function<httplib::Result()> request;
        int status;
    };
    // Spaces after a JSON value are legal, so the 34-byte write followed by these 5000 would
    // parse. Only its size can be the reason for the 413.
    const std::string big(5000, ' ');
    // The statuses separate the kinds of refusal: 400 for a request that is malformed, 404 for a
    // well-formed one that names something unknown, 415 for a body not declared as JSON, 403 for a
    // foreign origin and 413 for size. The foreign-origin cases carry an otherwise valid write, so
    // the header alone decides.
    const Case cases[] = {
        {"trend without a tag", [&] { return Client().Get("/api/trend"); }, 400},
        {"trend of two tags", [&] { return Client().Get("/api/trend?tag=a&tag=b"); }, 400},
        {"trend of an unknown tag", [&] { return Client().Get("/api/trend?tag=nope"); }, 404},
        {"trend of a long name", [&] { return Client().Get("/api/trend?tag=" + std::string(300, 'x')); }, 400},
        {"no such page", [&] { return Client().Get("/etc/passwd"); }, 404},
        {"a method the API lacks", [&] { return Client().Delete("/api/tags"); }, 404},
        {"a form post", [&] { return PostWrite("tag=line1/setpoint&value=1", "application/x-www-form-urlencoded"); }, 415},
        {"plain text", [&] { return PostWrite(R"({"tag":"line1/setpoint","value":1})", "text/plain"); }, 415},
        {"another site's page",
         [&] {
             return PostWrite(R"({"tag":"line1/setpoint","value":1})", "application/json",
                              {{"Origin", "http://evil.example"}});
         },
         403},
        {"a cross-site fetch",
         [&] {
             return PostWrite(R"({"tag":"line1/setpoint","value":1})", "application/json",
                              {{"Sec-Fetch-Site", "cross-site"}});
         },
         403},
        {"broken JSON", [&] { return PostWrite(R"({"tag":)"); }, 400},
        {"not an object", [&] { return PostWrite("[1,2]"); }, 400},
        {"no tag", [&] { return PostWrite(R"({"value":1})"); }, 400},
        {"a tag that is a number", [&] { return PostWrite(R"({"tag":5,"value":1})"); }, 400},
        {"no value", [&] { return PostWrite(R"({"tag":"line1/setpoint"})"); }, 400},
        {"a value that is an object", [&] { return PostWrite(R"({"tag":"line1/setpoint","value":{"a":1}})"); }, 400},
        {"a null value", [&] { return PostWrite(R"({"tag":"line1/setpoint","value":null})"); }, 400},
        {"an unknown tag", [&] { return PostWrite(R"({"tag":"nope","value":1})"); }, 404},
        {"a body over the limit", [&] { return PostWrite(R"({"tag":"line1/setpoint","value":1})" + big); }, 413},
        {"a page named by a byte that is no UTF-8", [&] { return Client().Get("/%FF"); }, 404},
        {"a post to such a page", [&] { return Client().Post("/%FF", "x", "text/plain"); }, 404},
        {"a trend of such a tag", [&] { return Client().Get("/api/trend?tag=%FF%FE"); }, 404},
        {"a write to a tag with a control character", [&] { return PostWrite(R"({"tag":"a\u0001b","value":1})"); }, 404},
    };
    for (const Case &c : cases) {
        const httplib::Result result = c.request();
        // An empty result means that no HTTP response came, and the lines below dereference it.
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        const json body = Body(result);
        ASSERT_TRUE(body.is_object()) << c.what << ": " << result->body;
        EXPECT_TRUE(body["error"].is_string()) << c.what << ": " << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.what;
        // The JSON library begins its exception texts with "[json.exception.", so finding that
        // here would mean an internal message had been passed on to the client.
        EXPECT_EQ(body["error"].get<std::string>().find("json.exception"), std::string::npos) << result->body;
    }
    // The raw string is two backslashes and xFF, which is how JSON text spells a single backslash.
    // The error thus shows the byte as the readable text \xFF; put in raw, it would make the JSON
    // library's default dump throw, as it accepts only UTF-8.
    EXPECT_NE(Client().Get("/%FF")->body.find(R"(\\xFF)"), std::string::npos);
    EXPECT_TRUE(Calls().empty());
    // And the server still serves.
    EXPECT_EQ(Client().Get("/api/tags")->status, 200);
}

// A hostile page whose name resolves to the gateway (DNS rebinding) sends
// its own name as Host: every route refuses it, streams included, and no
// write happens. The page's own names are served.
TEST_F(WebApi, ARequestNamingAnotherHostIsRefusedBeforeAnyRoute)
{
    Start(true);
    const std::string port = std::to_string(port_);
    // Host and Origin agree with each other and carry the right port. A check that only compared
    // the two would let this through, so the server has to know its own names.
    const httplib::Headers rebound{{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}};
    const std::string write = R"({"tag":"line1/setpoint","value":105})";
    for (const char *path : {"/", "/app.js", "/api/tags", "/api/links", "/api/trend?tag=line1/temp", "/api/events"}) {
        const auto result = Client().Get(path, rebound);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 403) << path;
        EXPECT_NE(result->body.find("evil.example"), std::string::npos) << path << ": " << result->body;
    }
    EXPECT_EQ(PostWrite(write, "application/json", rebound)->status, 403);
    // Each header is also tried alone: first a foreign Host without any Origin, then the Origin
    // "null", which browsers send for pages without an origin of their own, beside a correct Host.
    EXPECT_EQ(PostWrite(write, "application/json", {{"Host", "evil.example:" + port}})->status, 403);
    EXPECT_EQ(PostWrite(write, "application/json", {{"Origin", "null"}})->status, 403);
    EXPECT_TRUE(Calls().empty());

    // Set only now, after the refusals, so that the one write that is allowed completes at once.
    answer_ = json{{"result", "ok"}, {"value", 105}};
    EXPECT_EQ(Client().Get("/api/tags", {{"Host", "localhost:" + port}})->status, 200);
    EXPECT_EQ(PostWrite(write, "application/json",
                        {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}})->status,
              200);
    // Exactly one: the write sent under the name localhost. The three refused before it left no
    // trace.
    EXPECT_EQ(Calls().size(), 1u);
}

// Two users made as --add-user makes them: ada may write, bob may read.
std::vector<cnetweb::User> TwoUsers()
{
    // The file is needed only until LoadUsers has read it; the users are returned by value before
    // the folder goes out of scope. The second AddUser must keep the first user, as the tests sign
    // in as both.
    testing_support::TempFolder dir;
    cnetweb::AddUser(dir / "users", "ada", cnetweb::Role::Write, "ada's secret");
    cnetweb::AddUser(dir / "users", "bob", cnetweb::Role::Read, "bob's secret");
    return cnetweb::LoadUsers(dir / "users");
}

// What a client needs to act as a user: the cookie shows who is asking, and the token must come
// with it for a write.
struct SignedIn {
    std::string cookie;  // for a Cookie header
    std::string csrf;
};

// The same server with users set up, started in SetUp, so its tests do not call Start. Writes are
// passed as false, yet ada's write succeeds: with users present, the role decides.
class WebUsers : public WebApi {
protected:
    void SetUp() override
    {
        answer_ = json{{"result", "ok"}, {"value", 7}};
        Start(false, 5s, 8, [](cnetweb::WebOptions &o) {
            o.users = TwoUsers();
            // Long enough to measure against a normal answer; the lockout test uses the same 300
            // ms as its lower bound.
            o.wrongPasswordDelay = 300ms;
            // An hour, so that the lockout cannot run out while a slow test is still checking it.
            o.signInLockout = 1h;
        });
    }

    // Keeps only the name=value part of Set-Cookie, since the attributes after the first semicolon
    // are not sent back: "a=b; HttpOnly" becomes "a=b". A missing token gives an empty string. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    SignedIn As(const std::string &user, const std::string &password)
    {
        const auto result = Client().Post("/api/signin", json{{"user", user}, {"password", password}}.dump(),
                                          "application/json");
        EXPECT_EQ(result->status, 200) << result->body;
        const std::string cookie = result->get_header_value("Set-Cookie");
        return {cookie.substr(0, cookie.find(';')), Body(result).value("csrf", "")};
    }
};

TEST_F(WebUsers, NothingButThePageAndTheSignInWithoutASession)
{
    for (const char *path : {"/api/tags", "/api/links", "/api/trend?tag=line1/temp", "/api/events"})
        EXPECT_EQ(Client().Get(path)->status, 401) << path;
    EXPECT_EQ(PostWrite(R"({"tag":"line1/setpoint","value":1})")->status, 401);
    EXPECT_EQ(Client().Get("/")->status, 200);
    // Compares the whole object, so any further field, such as a token handed out before sign-in,
    // would fail the test.
    EXPECT_EQ(Body(Client().Get("/api/session")), json::parse(R"({"users":true,"user":null,"writes":false})"));
    // A forged cookie is no session.
    EXPECT_EQ(Client().Get("/api/tags", {{"Cookie", "cnet_session=" + std::string(64, 'a')}})->status, 401);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(WebUsers, AWriteNeedsTheWriteRoleAndTheSessionsToken)
{
    // Signs in by hand and not through As, because the cookie's attributes are checked here and As
    // cuts them off.
    const auto signIn = Client().Post("/api/signin", R"({"user":"ada","password":"ada's secret"})", "application/json");
    ASSERT_EQ(signIn->status, 200) << signIn->body;
    const std::string setCookie = signIn->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
    // Browsers do not send a Secure cookie back over plain HTTP, so setting the attribute here
    // would leave the user signed out.
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "not over plain HTTP: " << setCookie;
    const SignedIn ada{setCookie.substr(0, setCookie.find(';')), Body(signIn)["csrf"]};
    const SignedIn bob = As("bob", "bob's secret");

    const std::string write = R"({"tag":"line1/setpoint","value":7})";
    struct Case {
        const char *what;
        httplib::Headers headers;
        int status;
    };
    // 401 means no session, 403 a session that may not do this. Bob's token is genuine but belongs
    // to another session, so it does not help ada. The one case that succeeds accounts for the
    // single call counted after the loop.
    const Case cases[] = {
        {"ada without the token", {{"Cookie", ada.cookie}}, 403},
        {"ada with bob's token", {{"Cookie", ada.cookie}, {"X-CSRF-Token", bob.csrf}}, 403},
        {"the token without the cookie", {{"X-CSRF-Token", ada.csrf}}, 401},
        {"bob, who may only read", {{"Cookie", bob.cookie}, {"X-CSRF-Token", bob.csrf}}, 403},
        {"ada with her token", {{"Cookie", ada.cookie}, {"X-CSRF-Token", ada.csrf}}, 200},
    };
    for (const Case &c : cases) EXPECT_EQ(PostWrite(write, "application/json", c.headers)->status, c.status) << c.what;
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].user, "ada");  // as the write log records it

    // The flag follows the user who asks, not the server: the same request gives false for bob and
    // true for ada.
    EXPECT_EQ(Body(Client().Get("/api/tags", {{"Cookie", bob.cookie}}))["writes"], false);
    EXPECT_EQ(Body(Client().Get("/api/tags", {{"Cookie", ada.cookie}}))["writes"], true);
    // The session's token can be fetched again with the cookie alone, and it is the same one the
    // sign-in gave.
    EXPECT_EQ(Body(Client().Get("/api/session", {{"Cookie", ada.cookie}}))["csrf"], ada.csrf);

    // Ends ada's session only: her old cookie is refused from now on while bob's still works.
    EXPECT_EQ(Client().Post("/api/signout", {{"Cookie", ada.cookie}}, "", "application/json")->status, 200);
    EXPECT_EQ(Client().Get("/api/tags", {{"Cookie", ada.cookie}})->status, 401);
    EXPECT_EQ(Client().Get("/api/tags", {{"Cookie", bob.cookie}})->status, 200);
}

// A wrong password is answered late; after three the address is refused
// at once for a while, the right password too.
TEST_F(WebUsers, AWrongPasswordIsSlowedAndLocksTheAddressOutForAWhile)
{
    struct Case {
        const char *what;
        const char *body;
    };
    // Three failures under three names but from one address, so a count kept per user would not
    // reach the limit. The unknown name gets the same status and the same delay as a wrong
    // password, so the answer does not tell which names exist.
    const Case wrong[] = {{"a wrong password", R"({"user":"ada","password":"guess"})"},
                          {"a name that is no user", R"({"user":"eve","password":"guess"})"},
                          {"a wrong password again", R"({"user":"bob","password":"ada's secret"})"}};
    for (const Case &c : wrong) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = Client().Post("/api/signin", c.body, "application/json");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result->status, 401) << c.what;
        EXPECT_EQ(result->get_header_value("Set-Cookie"), "") << c.what;
        // Only a lower bound: a busy machine may take longer, but the delay must not be cut short.
        EXPECT_GE(took, 300ms) << c.what;
    }
    // The password is right this time, so a 429 shows that the address is refused before the
    // password counts.
    const auto locked = Client().Post("/api/signin", R"({"user":"ada","password":"ada's secret"})", "application/json");
    EXPECT_EQ(locked->status, 429) << locked->body;
    EXPECT_NE(Body(locked)["error"].get<std::string>().find("try again in"), std::string::npos);
}

// What a raw socket sends, and the first line of what comes back ("" when
// the server closed without answering).
std::string RawExchange(uint16_t port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "cannot connect";
    }
    // Bounds each recv to 5 s, so a server that neither answers nor closes cannot hang the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // send may take only part of a long request, so the loop goes on from where it stopped.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close before reading it all
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the server closes (0) or until an error or the time-out (-1); whatever has
    // arrived by then is the answer.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// A connection to the server that sends `start` and then holds still.
int Hold(uint16_t port, const std::string &start)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    if (!start.empty()) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    return fd;
}

// A thousand connections that trickle a request and a thousand that send
// nothing: the server cuts the oldest of them and answers a normal request
// each time, long before any of them reaches its deadline.
TEST_F(WebApi, NormalRequestsAreAnsweredThroughSlowAndIdleFloods)
{
    Start(false, 5s, 8, [](cnetweb::WebOptions &o) {
        // The deadline is set far beyond the test's run time, so slow connections can only go by
        // being cut. All connections come from the loopback address, so the limit of 48 per
        // address is reached before the total of 64.
        o.limits.requestDeadline = 10min;  // not what lets the normal requests through
        o.limits.total = 64;
        o.limits.perAddress = 48;
    });
    // All 2000 descriptors stay open until the end, so the process needs a descriptor limit well
    // above that; the server's ends live in the same process.
    std::vector<int> flood;
    std::vector<std::chrono::milliseconds> waits;
    auto normalGet = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto result = Client().Get("/api/tags");
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
        return result ? result->status : -1;
    };
    // The first text stops in the middle of a header, so the request is never complete. The empty
    // one is the idle flood.
    for (const std::string &start : {std::string("GET /api/tags HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "), std::string()}) {
        for (int i = 0; i < 1000; ++i) {
            const int fd = Hold(port_, start);
            ASSERT_GE(fd, 0);
            flood.push_back(fd);
            // True at i = 249, 499, 749 and 999, which gives four normal requests in each flood.
            if (i % 250 == 249) {
                EXPECT_EQ(normalGet(), 200) << "after " << flood.size() << " flooding connections";
            }
        }
    }
    // Many of these sockets are already closed by the server, so the result is ignored and
    // MSG_NOSIGNAL keeps a failed send from raising a signal.
    for (int fd : flood) send(fd, "a", 1, MSG_NOSIGNAL);  // the slow ones trickle on
    EXPECT_EQ(normalGet(), 200);
    // The server let go of all but a few of them.
    std::size_t closedByServer = 0;
    for (int fd : flood) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        // Readable with recv giving 0 means the server has closed its end. For a connection that
        // is still open and silent, poll returns 0 and nothing is counted.
        closedByServer += poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }
    // With 2000 connections at least 1936 must be closed, as the server may keep no more than its
    // total limit of 64.
    EXPECT_GE(closedByServer, flood.size() - 64);
    for (int fd : flood) close(fd);
    std::string times;
    for (auto w : waits) times += std::to_string(w.count()) + " ";
    std::cout << "normal GETs during the floods took (ms): " << times << "\n";
}

TEST_F(WebApi, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    Start(true);
    // The first string needs its explicit length, because it starts with a NUL that would
    // otherwise end it at once. The later ones lie about their size: the last promises 40 bytes
    // and sends 7, and the chunked one announces far more than the two bytes it holds.
    const std::string requests[] = {
        std::string("\x00\xff\x01garbage\r\n\r\n", 15),
        "GET\r\n\r\n",
        "GET /api/trend?tag=%zz%0 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n",
        "POST /api/write HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n{}",
        "POST /api/write HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: -5\r\n\r\n",
        "POST /api/write HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        "FFFFFFFF\r\n{}",
        "POST /api/write HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"tag\":",
    };
    // At once: a request whose body never comes in full holds its
    // connection for the read time-out.
    std::vector<std::string> statuses(std::size(requests));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(requests); ++i)
        threads.emplace_back([&, i] { statuses[i] = RawExchange(port_, requests[i]); });
    for (std::thread &t : threads) t.join();
    // Asks for some 4xx and not a certain one. A connection closed without an answer gives "" and
    // fails as well.
    for (std::size_t i = 0; i < std::size(requests); ++i)
        EXPECT_TRUE(statuses[i].starts_with("HTTP/1.1 4")) << statuses[i] << " for " << requests[i].substr(0, 60);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Client().Get("/api/tags")->status, 200);
}

TEST_F(WebApi, WritesAreRefusedWithoutHttpWrites)
{
    Start(false);
    // Should a write slip through, this answer would turn it into a quick 200, which the checks
    // below would catch.
    answer_ = json{{"result", "ok"}};
    const auto result = PostWrite(R"({"tag":"line1/setpoint","value":5})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    // The refusal must name the option that switches writes on, so that the reader of the error
    // knows what to change.
    EXPECT_NE(Body(result)["error"].get<std::string>().find("--http-writes"), std::string::npos);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Body(Client().Get("/api/tags"))["writes"], false);
}

TEST_F(WebApi, AWriteGoesToTheWritePathAsSentAndItsResultComesBack)
{
    Start(true);
    struct Case {
        const char *what;
        json result;  // as the write path reports it
        int status;
    };
    // "ok" becomes 200. "error" becomes 422, as the write was definitely refused; "unknown" or no
    // result becomes 502, as nobody can tell whether it took effect.
    const Case cases[] = {
        {"ok, read back", {{"result", "ok"}, {"value", 42}}, 200},
        {"refused by the write path", {{"result", "error"}, {"error", "tag 'x' is not writable"}}, 422},
        {"the PLC's error", {{"result", "error"}, {"error", "negative reply 1132"}, {"code", "1132"}}, 422},
        {"outcome unknown", {{"result", "unknown"}, {"error", "no reply to the write frame"}}, 502},
        {"no result at all", json(), 502},
    };
    for (const Case &c : cases) {
        answer_ = c.result;
        // Also shows what must be let through: a content type with a charset parameter and the
        // page's own origin.
        const auto result = PostWrite(R"({"tag":"line1/setpoint","value":"0x2A"})", "application/json; charset=utf-8",
                                      {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        // The body is the write path's result with the tag added. When that result is null, the
        // server supplies an "unknown" of its own.
        json expected = c.result.is_object() ? c.result : json{{"result", "unknown"}, {"error", "the write path gave no result"}};
        expected["tag"] = "line1/setpoint";
        EXPECT_EQ(Body(result), expected) << c.what;
    }
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[0].tag, "line1/setpoint");
    // Still the string as posted: the server does not turn "0x2A" into 42 but leaves that to the
    // write path.
    EXPECT_EQ(calls[0].value, json("0x2A"));
}

TEST_F(WebApi, AWriteWithoutOutcomeInTimeIsReportedUnknownNotDone)
{
    Start(true, 200ms);
    const auto result = PostWrite(R"({"tag":"line1/setpoint","value":1})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 504);
    EXPECT_EQ(Body(result)["result"], "unknown");
    // The outcome arriving late lands harmlessly.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(pending_.size(), 1u);
    // The request this completion belongs to has already been answered, so calling it must not
    // rely on anything that ended with that request.
    pending_[0](json{{"result", "ok"}});
}

TEST_F(WebApi, TagsLinksAndTrendShowWhatTheBoardWasGiven)
{
    Start(false);
    // Gives the values 21.5 to 26.5 with rising times. Six updates into four places push out the
    // first two, 21.5 and 22.5.
    for (int i = 1; i <= 6; ++i)
        board_->UpdateTag({"line1/temp", json(20.5 + i), "good", cnetweb::LiveBoard::NowUnixMs() - 1000 + i});
    board_->UpdateTag({"line2/run", std::nullopt, "bad", 0});
    board_->UpdateLink({.name = "line1", .polls = 10, .failures = 1, .reconnects = 2, .responses = 9,
                        .responseMinMs = 1.5, .responseAvgMs = 2.5, .responseMaxMs = 7});

    const json tags = Body(Client().Get("/api/tags"));
    ASSERT_EQ(tags["tags"].size(), 3u);
    EXPECT_EQ(tags["gateway"], "test");
    EXPECT_TRUE(tags["instance"].is_string());
    const json temp = tags["tags"][0];
    EXPECT_EQ(temp["name"], "line1/temp");
    EXPECT_EQ(temp["unit"], "degC");
    EXPECT_EQ(temp["station"], 1);
    EXPECT_EQ(temp["value"], 26.5);
    EXPECT_EQ(temp["quality"], "good");
    EXPECT_EQ(tags["tags"][1]["writable"], true);
    // line1/setpoint was never updated: the board lists it all the same, with a null value and not
    // a made-up zero.
    EXPECT_EQ(tags["tags"][1]["quality"], "unknown");
    EXPECT_TRUE(tags["tags"][1]["value"].is_null());
    EXPECT_EQ(tags["tags"][2]["quality"], "bad");

    const json links = Body(Client().Get("/api/links"));
    ASSERT_EQ(links["links"].size(), 2u);
    EXPECT_EQ(links["links"][0]["polls"], 10);
    EXPECT_EQ(links["links"][0]["responseMs"]["max"], 7.0);
    // line2 has had no update, so its response times are null; zeros would read as measured.
    EXPECT_TRUE(links["links"][1]["responseMs"].is_null());

    // The ring holds four points: the newest four, oldest first.
    const json trend = Body(Client().Get("/api/trend?tag=line1%2Ftemp"));
    // The slash is encoded as %2F in this request and plain in the next, and both find their tag.
    // The bad update of line2/run carried no value, so it left no point in the trend.
    EXPECT_EQ(trend["v"], json({23.5, 24.5, 25.5, 26.5}));
    EXPECT_EQ(trend["t"].size(), 4u);
    EXPECT_TRUE(Body(Client().Get("/api/trend?tag=line2/run"))["v"].empty());
}

TEST_F(WebApi, ThePageAndItsChartLibraryAreServedFromTheBinary)
{
    Start(false);
    const auto page = Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/uPlot.min.js"), std::string::npos);
    // By default the page may load only from its own origin, so the chart library has to come from
    // this server too.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    const auto chart = Client().Get("/uPlot.min.js");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->status, 200);
    EXPECT_NE(chart->body.find("uPlot"), std::string::npos);
    // A floor that a stub or a cut-off copy of the library would miss.
    EXPECT_GT(chart->body.size(), 20000u);
}

// Polls every 10 ms for about 5 s and then asks once more. The condition may be called again after
// it was true, so it must not change anything.
bool WaitFor(std::function<bool()> condition)
{
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
}

TEST_F(WebApi, TheStreamSaysHelloThenCarriesEveryChange)
{
    Start(false);
    // The link update is the last one the test makes, so text that holds its event also holds the
    // ones sent before it.
    StreamReader reader(port_, [](const std::string &text) { return text.find("event: link") != std::string::npos; });
    // Waiting for the open stream and its hello makes sure that the updates below happen while
    // someone is listening.
    ASSERT_TRUE(WaitFor([&] { return board_->Hub().OpenStreams() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return reader.Text().find("event: hello") != std::string::npos; }));
    board_->UpdateTag({"line1/temp", json(21.25), "good", 1234});
    board_->UpdateTag({"line2/run", std::nullopt, "bad", 1000, "no reply"});
    // Read again within the deadband: the time moves, for good tags only.
    board_->UpdateReadTimes({{0, 1500}, {2, 1600}, {0, 1400}});
    board_->UpdateLink({.name = "line2", .polls = 3});
    reader.Join();
    const std::string text = reader.Text();
    // Position 0: nothing may come before the hello. The retry line sets the client's wait before
    // reconnecting, in milliseconds.
    EXPECT_EQ(text.find("retry: 2000\nevent: hello\ndata: {"), 0u) << text;
    // The exact text can be compared because the JSON library writes keys in alphabetical order;
    // "error" therefore comes first in the bad tag's event.
    EXPECT_NE(text.find(R"(event: tag)" "\n" R"(data: {"name":"line1/temp","quality":"good","ts":1234,"value":21.25})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("event: tag\ndata: {\"error\":\"no reply\",\"name\":\"line2/run\",\"quality\":\"bad\""),
              std::string::npos)
        << text;
    // Of the three read times only 1500 counts. The 1600 is for line2/run, which is bad and keeps
    // 1000, and the later 1400 does not move line1/temp back.
    EXPECT_NE(text.find("event: seen\ndata: {\"line1/temp\":1500}\n\n"), std::string::npos) << text;
    EXPECT_LT(text.find("event: tag"), text.find("event: link"));
    const json tags = Body(Client().Get("/api/tags"));
    EXPECT_EQ(tags["tags"][0]["ts"], 1500);
    EXPECT_EQ(tags["tags"][2]["ts"], 1000);
    EXPECT_EQ(tags["tags"][2]["error"], "no reply");
}

TEST_F(WebApi, StreamsBeyondTheCapAreRefusedAndStopEndsOpenOnes)
{
    Start(false, 5s, 1);
    // The condition is never met, so this stream stays open until the server ends it.
    StreamReader first(port_, [](const std::string &) { return false; });
    // The first stream must hold the only place before the second asks, or the wrong one could be
    // refused.
    ASSERT_TRUE(WaitFor([&] { return board_->Hub().OpenStreams() == 1; }));
    const auto second = Client().Get("/api/events");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 503);
    EXPECT_TRUE(Body(second)["error"].is_string());
    // The page and the API are still served beside the open stream.
    EXPECT_EQ(Client().Get("/api/links")->status, 200);
    // Stop has to end the open stream, as Join below waits for it.
    server_->Stop();
    first.Join();
    EXPECT_NE(first.Status(), 0);  // the stream ended (its request returned)
}

}  // namespace
