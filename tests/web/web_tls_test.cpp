// The page over HTTPS, with a CA made at test time: a client that trusts
// the CA is served and signs in with a Secure cookie; one that does not,
// and a plain-HTTP request to the TLS port, get nothing.
#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>

#include "gateway/web/live_board.h"
#include "gateway/web/web_server.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the server with a certificate from a test CA and one user, ada, who may write. SetUp makes
// the CA and the users file first, because the options are filled from both before the server is
// built.
class WebTls : public testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override
    {
        ca_ = testing_support::MakeTestCa(dir_);
        cnetweb::AddUser(dir_ / "users", "ada", cnetweb::Role::Write, "ada's secret");
        board_ = std::make_unique<cnetweb::LiveBoard>(
            "tls",
            std::vector<cnetweb::TagInfo>{{.name = "sp", .link = "l", .station = 1, .address = "D0", .type = "i16",
                                           .writable = true}},
            std::vector<std::string>{"l"});
        cnetweb::WebOptions options{.endpoint = {"127.0.0.1", 0}};
        options.users = cnetweb::LoadUsers(dir_ / "users");
        options.certFile = ca_.certFile;
        options.keyFile = ca_.keyFile;
        // Each write that gets this far succeeds at once, so a status other than 200 comes from
        // the server's own checks.
        server_ = std::make_unique<cnetweb::WebServer>(options, *board_, [](auto &, auto &, auto &, auto done) {
            done(json{{"result", "ok"}, {"value", 5}});
        });
        port_ = server_->Start();
    }

    void TearDown() override { server_->Stop(); }

    // Connects by the name localhost, which the certificate has to match. Verification stays on in
    // both modes; a client that is not trusting merely lacks the test CA, so its refusal is a
    // matter of trust and not of settings.
    std::unique_ptr<httplib::SSLClient> Client(bool trusting = true) const
    {
        auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
        if (trusting) client->set_ca_cert_path(ca_.caFile.c_str());
        client->enable_server_certificate_verification(true);
        client->set_read_timeout(10, 0);
        return client;
    }

    // Declared first and so destroyed last: the certificate, key and users files lie in this
    // folder.
    testing_support::TempFolder dir_;
    testing_support::TestCa ca_;
    std::unique_ptr<cnetweb::LiveBoard> board_;
    std::unique_ptr<cnetweb::WebServer> server_;
    uint16_t port_ = 0;
};

TEST_F(WebTls, AClientTrustingTheCaSignsInWithASecureCookieAndWrites)
{
    auto client = Client();
    EXPECT_EQ(client->Get("/")->status, 200);
    const auto signIn = client->Post("/api/signin", R"({"user":"ada","password":"ada's secret"})", "application/json");
    ASSERT_TRUE(signIn) << httplib::to_string(signIn.error());
    ASSERT_EQ(signIn->status, 200) << signIn->body;
    const std::string cookie = signIn->get_header_value("Set-Cookie");
    // Looks for the attribute with its separator, so that the letters occurring in the cookie's
    // value would not count.
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    const json session = json::parse(signIn->body);
    // The same three proofs as over plain HTTP: cookie, token and an Origin, here with the https
    // scheme.
    const auto write = client->Post("/api/write",
                                   {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                    {"X-CSRF-Token", session["csrf"].get<std::string>()},
                                    {"Origin", "https://localhost:" + std::to_string(port_)}},
                                   R"({"tag":"sp","value":5})", "application/json");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 200) << write->body;
    // The origin of the same page over plain HTTP is another origin.
    const auto plainOrigin = client->Get("/api/session", {{"Origin", "http://localhost:" + std::to_string(port_)}});
    EXPECT_EQ(plainOrigin->status, 403);
}

TEST_F(WebTls, NoAnswerWithoutTheCaOrWithoutTls)
{
    auto untrusting = Client(false);
    const auto result = untrusting->Get("/");
    // The handshake fails on the client's side, so there is no response to look at, only an error.
    EXPECT_FALSE(result);
    httplib::Client plain("127.0.0.1", port_);
    plain.set_read_timeout(5, 0);
    const auto cleartext = plain.Get("/api/session");
    // How the server turns cleartext away is left open: no answer will do, and so will any status
    // but 200.
    EXPECT_TRUE(!cleartext || cleartext->status != 200);
    EXPECT_EQ(Client()->Get("/api/session")->status, 200);  // and it still serves
}

TEST(WebTlsOptions, ACertificateThatCannotBeLoadedIsRefusedByName)
{
    testing_support::TempFolder dir;
    cnetweb::LiveBoard board("tls", {}, {});
    cnetweb::WebOptions options{.endpoint = {"127.0.0.1", 0}};
    options.certFile = dir / "missing.pem";
    options.keyFile = dir / "missing.key";
    // The constructor itself must throw, as Start is never called here. FAIL is reached only when
    // it does not, and an exception of another type would also fail the test.
    try {
        cnetweb::WebServer server(options, board, [](auto &, auto &, auto &, auto) {});
        FAIL() << "served without a certificate";
    } catch (const std::runtime_error &e) {
        // The message has to name the file, so that whoever set the path can see which one is
        // wrong.
        EXPECT_NE(std::string(e.what()).find("missing.pem"), std::string::npos) << e.what();
    }
}

}  // namespace
