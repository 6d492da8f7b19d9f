#pragma once

#include "MessageWindowLink.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

// How much the listener gives one client, so that no client (nor a crowd of them) can lock the
// captures out or make the listener hold ever more memory.
struct CaptureLimits {
    // Connections served at once. One more makes room by dropping the client we lose least by.
    std::size_t maxClients = 64;
    // Time for a whole request, head and body, counted from the accept (from its first byte on a
    // kept connection), however steadily the bytes trickle in. Past it the client is dropped.
    std::chrono::milliseconds requestTime{5000};
    // Answers waiting for a client to read them. Past this the client's further requests are not
    // read until it takes its answers.
    std::size_t maxUnsentReplies = 64 * 1024;
};

// The capture listener: HTTP on 127.0.0.1 only, served by one thread of its own. Each accepted
// POST /capture body goes to the message window as one message. Only the user's own programs are
// heard: a connection from another user's socket is answered 403 before anything of it is read.
class CaptureListener {
public:
    static constexpr std::uint16_t kDefaultPort = 17841;

    // windowPath: the message window's server.
    explicit CaptureListener(std::string windowPath, CaptureLimits limits = {});
    ~CaptureListener();
    CaptureListener(const CaptureListener &) = delete;
    CaptureListener &operator=(const CaptureListener &) = delete;

    // Binds the port (0: any free port) and starts the thread. False when the port cannot be had.
    bool start(std::uint16_t port);
    // Stops the thread and closes every connection.
    void stop();

    bool running() const { return m_thread.joinable(); }
    // The port bound, 0 while stopped.
    std::uint16_t port() const { return m_port.load(); }

    // The most bytes held at once for one client since start (its request bytes not yet served
    // and its answers not yet written), for tests that check a client cannot bloat the listener.
    std::size_t mostHeldForOneClient() const { return m_mostHeld.load(); }

    // The port from VIDTRAWL_CAPTURE_PORT (a number from 0 to 65535), else the default.
    static std::uint16_t configuredPort();

private:
    void run();

    std::string m_windowPath;
    CaptureLimits m_limits;
    int m_listen = -1;
    int m_wake = -1;
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<std::size_t> m_mostHeld{0};
    std::thread m_thread;
};
