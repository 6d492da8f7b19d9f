#pragma once

#include "MessageWindowLink.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// The capture listener: HTTP on 127.0.0.1 only, served by one thread of its own. Each accepted
// POST /capture body goes to the message window as one message.
class CaptureListener {
public:
    static constexpr std::uint16_t kDefaultPort = 17841;

    // windowPath: the message window's server.
    explicit CaptureListener(std::string windowPath);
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

    // The port from VIDTRAWL_CAPTURE_PORT (a number from 0 to 65535), else the default.
    static std::uint16_t configuredPort();

private:
    void run();

    std::string m_windowPath;
    int m_listen = -1;
    int m_wake = -1;
    std::atomic<std::uint16_t> m_port{0};
    std::thread m_thread;
};
