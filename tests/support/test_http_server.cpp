// test_http_server: the tests' HTTP server as a program of its own, for benchmarks and
// whole-program runs.
//
//   test_http_server [--port N] [--tls] [--files FOLDER]
//
// Listens on 127.0.0.1 (port N, or any free port), prints its base URL ("http://127.0.0.1:PORT")
// on one line of standard output and serves the paths listed in TestHttpServer.h until it gets
// SIGINT or SIGTERM.
#include "TestHttpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

int main(int argc, char **argv) {
    unsigned long port = 0;
    bool tls = false;
    const char *files = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--tls") == 0) {
            tls = true;
        } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
            files = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls] [--files FOLDER]\n", argv[0]);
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
