// test_http_server: the tests' HTTP server as a program of its own, for benchmarks and
// whole-program runs.
//
//   test_http_server [--port N] [--tls] [--files FOLDER] [--rate-per-connection BYTES_PER_SECOND]
//                    [--ttfb MS]
//
// Listens on 127.0.0.1 (port N, or any free port), prints its base URL ("http://127.0.0.1:PORT")
// on one line of standard output and serves the paths listed in TestHttpServer.h until it gets
// SIGINT or SIGTERM. --rate-per-connection caps every connection's body at that many bytes a
// second; --ttfb waits MS milliseconds after each request before the answer's first byte.
#include "TestHttpServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

// A whole decimal number, or false.
bool number(const char *text, unsigned long long *value) {
    char *end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long port = 0;
    bool tls = false;
    const char *files = nullptr;
    unsigned long long rate = 0;
    unsigned long long ttfb = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue) {
            port = std::strtoul(argv[++i], nullptr, 10);
        } else if (option == "--tls") {
            tls = true;
        } else if (option == "--files" && hasValue) {
            files = argv[++i];
        } else if (option == "--rate-per-connection" && hasValue && number(argv[i + 1], &rate)) {
            ++i;
        } else if (option == "--ttfb" && hasValue && number(argv[i + 1], &ttfb) && ttfb <= 3600000) {
            ++i;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--port N] [--tls] [--files FOLDER] [--rate-per-connection BYTES_PER_SECOND] "
                "[--ttfb MS]\n",
                argv[0]);
            return 2;
        }
    }
    if (port > 65535) {
        std::fprintf(stderr, "port out of range: %lu\n", port);
        return 2;
    }
    // Blocked here, the signals reach the sigwait below and no server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestHttpServer server(tls);
    if (files != nullptr) {
        server.setFileRoot(files);
    }
    server.setRatePerConnection(rate);
    server.setTimeToFirstByte(std::chrono::milliseconds(ttfb));
    std::string error;
    if (!server.start(static_cast<std::uint16_t>(port), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.url("").c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
