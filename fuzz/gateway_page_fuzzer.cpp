// One HTTP request (the input, as the bytes a client sends) to the page's
// real server and routes on loopback, with writes on and the real write
// path behind them. The server answers every request it reads with a
// status line, a JSON answer parses as JSON (UTF-8 throughout), the server
// goes on, and a write goes out only for a POST to /api/write whose body
// names a writable tag, with the words of the value it carries.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/web/gateway_page.h"
#include "gateway/web/live_board.h"
#include "gateway/web/web_server.h"
#include "gateway_fuzz_map.h"

namespace {

using namespace gateway_fuzz;

std::mutex jobsMutex;
std::vector<cnetgw::WriteJob> jobs;

struct Page {
    cnetgw::WritePath path{Config(), [](size_t, cnetgw::WriteJob job) {
                               std::lock_guard lock(jobsMutex);
                               jobs.push_back(std::move(job));
                           }};
    std::vector<std::string> links{"l"};
    cnetweb::LiveBoard board{"fuzz", cnetweb::CatalogueOf(Config()), links};
    cnetweb::WebServer server{cnetweb::WebOptions{.endpoint = {"127.0.0.1", 0}, .writes = true,
                                                  .writeWait = std::chrono::milliseconds(200)},
                              board, [this](const std::string &tag, const nlohmann::json &value,
                                            const cnetweb::WriteAsker &, cnetweb::WriteCompletion done) {
                                  path.Submit(tag, cnetgw::JsonText(nlohmann::json{{"value", value}}), std::move(done),
                                              {.surface = "page"});
                                  std::lock_guard lock(jobsMutex);
                                  for (cnetgw::WriteJob &job : jobs) {
                                      if (job.done) job.done({{"result", "ok"}});  // as the link worker answers
                                  }
                              }};
    uint16_t port = 0;
    Page()
    {
        signal(SIGPIPE, SIG_IGN);
        port = server.Start();
    }
};

Page &ThePage()
{
    static Page page;  // lives as long as the process: the server's threads with it
    return page;
}

// What the server answered before it closed (one request to a connection).
// An incomplete request holds it for its read time-out (2 s), which is
// waited out, so that no write of one input lands during the next; an
// event stream, which never closes, gives nothing.
std::optional<std::string> Exchange(uint16_t port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        Fail("the server takes no connection", request);
    }
    timeval timeout{0, 500'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close before reading it all
        sent += static_cast<size_t>(n);
    }
    // No half-close: the server takes a client that closed its side as gone
    // and drops the answer.
    std::string answer;
    char buffer[4096];
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            closed = true;
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!closed) return std::nullopt;
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string request(reinterpret_cast<const char *>(data), size);
    Page &page = ThePage();
    {
        std::lock_guard lock(jobsMutex);
        jobs.clear();
    }
    const std::string answer = Exchange(page.port, request).value_or("");
    if (!answer.empty()) {
        if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) Fail("an answer without a status line", request);
        const size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos) Fail("an answer without its end of headers", request);
        const std::string headers = answer.substr(0, head);
        if (headers.find("Content-Type: application/json") != std::string::npos &&
            headers.find("Transfer-Encoding") == std::string::npos) {
            const auto body = nlohmann::json::parse(answer.substr(head + 4), nullptr, false);
            if (body.is_discarded()) Fail("a JSON answer that does not parse: " + answer.substr(0, 300), request);
        }
    }
    std::vector<cnetgw::WriteJob> written;
    {
        std::lock_guard lock(jobsMutex);
        written.swap(jobs);
    }
    if (written.empty()) return 0;
    if (written.size() > 1) Fail("one request, several writes", request);
    if (request.rfind("POST /api/write ", 0) != 0) Fail("a write from a request that is no write", request);
    const size_t bodyAt = request.find("\r\n\r\n");
    const auto body = nlohmann::json::parse(request.substr(bodyAt == std::string::npos ? request.size() : bodyAt + 4),
                                            nullptr, false);
    if (!body.is_object() || !body.contains("tag") || !body["tag"].is_string() || !body.contains("value"))
        Fail("a write from a body that names no tag and value", request);
    const auto tag = page.path.FindTag(body["tag"].get<std::string>());
    if (!tag) Fail("a write to no tag", request);
    CheckWritten(written.front(), *tag, cnetgw::Json::parse(body["value"].dump()), request);
    return 0;
}
