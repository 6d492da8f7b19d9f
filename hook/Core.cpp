// Core.dll: the capture service. The program calls StartHook with its process id once capture
// should run and EndHook when it should stop. Between the two, a listener on 127.0.0.1 takes the
// browser extension's captures and writes each into the program's message window.
#include "CaptureListener.h"
#include "core/platform/RuntimeFolder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

constexpr char kMessageWindow[] = "PSnifferVC_SnifferVC_frmMessage";

std::mutex g_lock;
std::unique_ptr<CaptureListener> g_listener;
std::atomic<std::uint32_t> g_owner{0};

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
    auto listener = std::make_unique<CaptureListener>(RuntimeFolder::path() + "/" + kMessageWindow);
    if (listener->start(CaptureListener::configuredPort())) {
        g_listener = std::move(listener);
    }
}

__attribute__((visibility("default"))) void EndHook() {
    stopListener();
}

// The port the listener has bound, 0 while it is stopped (VIDTRAWL_CAPTURE_PORT=0 picks a free one).
__attribute__((visibility("default"))) std::uint16_t CapturePort() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_listener ? g_listener->port() : 0;
}
}
