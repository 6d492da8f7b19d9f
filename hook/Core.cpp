// Core.dll: the capture service. The program calls StartHook with its process id once capture
// should run and EndHook when it should stop. Between the two, a listener on 127.0.0.1 takes the
// browser extension's captures and writes each into the program's message window.
#include "CaptureListener.h"
#include "core/platform/RuntimeFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kMessageWindow[] = "PSnifferVC_SnifferVC_frmMessage";

std::mutex g_lock;
std::unique_ptr<CaptureListener> g_listener;
std::atomic<std::uint32_t> g_owner{0};
std::string g_problem; // why the last start found no listener running, or empty

// Why a listener cannot have port: the system's word for a bind of 127.0.0.1:port, tried again.
std::string whyNot(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string why;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        why = errno == EADDRINUSE
                  ? "another program already uses port " + std::to_string(port) + " of 127.0.0.1"
                  : std::string(std::strerror(errno)) + " (port " + std::to_string(port) + ")";
    } else {
        why = "the capture service could not listen on port " + std::to_string(port);
    }
    ::close(fd);
    return why;
}

void stopListener() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_listener) {
        g_listener->stop();
        g_listener.reset();
    }
    g_owner.store(0);
}

// The library may be unloaded without EndHook (a program that ends abruptly): the thread must not
// outlive its code.
__attribute__((destructor)) void unloadLibrary() {
    stopListener();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void StartHook(std::uint32_t pid) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_owner.store(pid);
    if (g_listener && g_listener->running()) {
        return; // one listener, however often capture is started
    }
    const std::string folder = RuntimeFolder::path();
    if (folder.empty()) {
        g_problem = "there is no private runtime folder for the capture service";
        return;
    }
    auto listener = std::make_unique<CaptureListener>(folder + "/" + kMessageWindow);
    const std::uint16_t port = CaptureListener::configuredPort();
    if (listener->start(port)) {
        g_listener = std::move(listener);
        g_problem.clear();
    } else {
        g_problem = whyNot(port);
    }
}

__attribute__((visibility("default"))) void EndHook() {
    stopListener();
}

// Why the last StartHook left no listener running (a port another program holds, say), or "".
__attribute__((visibility("default"))) const char *CaptureProblem() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_problem.c_str();
}

// The port the listener has bound, 0 while it is stopped (VIDTRAWL_CAPTURE_PORT=0 picks a free one).
__attribute__((visibility("default"))) std::uint16_t CapturePort() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_listener ? g_listener->port() : 0;
}
}
