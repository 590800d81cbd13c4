// Both ends of the publishing benchmark, over libmosquitto:
//
//   mqtt_bench count PORT FILTER SKIP N
//       subscribes to FILTER on 127.0.0.1:PORT, lets SKIP messages pass (the
//       warm-up), then times the next N and prints their rate. Prints
//       "ready" once subscribed.
//   mqtt_bench publish PORT BASE TAGS N QOS
//       the floor: a minimal loop publishing N retained messages round the
//       topics BASE/tag0 .. BASE/tag{TAGS-1}, each the payload a gateway tag
//       message carries, with QoS QOS, as fast as libmosquitto takes them.
//
// A count prints:  mqtt_bench count N messages SECONDS s RATE messages/s

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Count {
    long skip = 0, n = 0, seen = 0;
    Clock::time_point start, end;
    std::mutex mutex;
    std::condition_variable done;
    bool subscribed = false, finished = false;
};

[[noreturn]] void Die(const char *what, int rc)
{
    std::fprintf(stderr, "mqtt_bench: %s: %s\n", what, mosquitto_strerror(rc));
    std::exit(1);
}

mosquitto *Connect(int port, void *user)
{
    mosquitto *m = mosquitto_new(nullptr, true, user);
    if (!m) Die("mosquitto_new", MOSQ_ERR_NOMEM);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (int rc = mosquitto_connect(m, "127.0.0.1", port, 60); rc != MOSQ_ERR_SUCCESS) Die("connect", rc);
    return m;
}

int CountMessages(int port, const char *filter, long skip, long n)
{
    Count c;
    c.skip = skip, c.n = n;
    mosquitto *m = Connect(port, &c);
    mosquitto_subscribe_callback_set(m, [](mosquitto *, void *user, int, int, const int *) {
        auto *c = static_cast<Count *>(user);
        std::lock_guard lock(c->mutex);
        c->subscribed = true;
        c->done.notify_all();
    });
    mosquitto_message_callback_set(m, [](mosquitto *, void *user, const mosquitto_message *) {
        auto *c = static_cast<Count *>(user);
        const long seen = ++c->seen;
        if (seen == c->skip + 1) c->start = Clock::now();
        if (seen == c->skip + c->n + 1) {
            c->end = Clock::now();
            std::lock_guard lock(c->mutex);
            c->finished = true;
            c->done.notify_all();
        }
    });
    if (int rc = mosquitto_subscribe(m, nullptr, filter, 0); rc != MOSQ_ERR_SUCCESS) Die("subscribe", rc);
    if (int rc = mosquitto_loop_start(m); rc != MOSQ_ERR_SUCCESS) Die("loop", rc);
    {
        std::unique_lock lock(c.mutex);
        c.done.wait(lock, [&] { return c.subscribed; });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    {
        std::unique_lock lock(c.mutex);
        if (!c.done.wait_for(lock, std::chrono::seconds(120), [&] { return c.finished; })) {
            std::fprintf(stderr, "mqtt_bench: only %ld of %ld messages within 120 s\n", c.seen, skip + n + 1);
            std::_Exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(c.end - c.start).count();
    std::printf("mqtt_bench count %ld messages %.6f s %.1f messages/s\n", n, seconds, n / seconds);
    std::fflush(stdout);
    std::_Exit(0);  // the network thread need not be joined
}

struct Acks {
    std::atomic<long> acked{0};
};

int Publish(int port, const std::string &base, long tags, long n, int qos)
{
    Acks acks;
    mosquitto *m = Connect(port, &acks);
    mosquitto_publish_callback_set(m, [](mosquitto *, void *user, int) {
        ++static_cast<Acks *>(user)->acked;
    });
    if (int rc = mosquitto_loop_start(m); rc != MOSQ_ERR_SUCCESS) Die("loop", rc);
    std::string topic;
    char payload[128];
    for (long i = 0; i < n; ++i) {
        topic = base + "/tag" + std::to_string(i % tags);
        // What the gateway sends for a u16 tag.
        const int length = std::snprintf(payload, sizeof payload,
                                         "{\"quality\":\"good\",\"ts\":\"2026-12-22T18:00:00.%03ld+00:00\",\"value\":%ld}",
                                         i % 1000, i % 65536);
        if (int rc = mosquitto_publish(m, nullptr, topic.c_str(), length, payload, qos, true); rc != MOSQ_ERR_SUCCESS) {
            Die("publish", rc);
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (acks.acked < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return acks.acked == n ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    mosquitto_lib_init();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "count" && argc == 6) {
        return CountMessages(std::atoi(argv[2]), argv[3], std::atol(argv[4]), std::atol(argv[5]));
    }
    if (mode == "publish" && argc == 7) {
        return Publish(std::atoi(argv[2]), argv[3], std::atol(argv[4]), std::atol(argv[5]), std::atoi(argv[6]));
    }
    std::fprintf(stderr,
                 "usage: mqtt_bench count PORT FILTER SKIP N\n"
                 "       mqtt_bench publish PORT BASE TAGS N QOS\n");
    return 2;
}
