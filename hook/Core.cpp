// Core.dll: the capture service. The program calls StartHook with its process id once capture
// should run and EndHook when it should stop.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<std::uint32_t> g_owner{0};
}

extern "C" {

__attribute__((visibility("default"))) void StartHook(std::uint32_t pid) {
    g_owner.store(pid);
}

__attribute__((visibility("default"))) void EndHook() {
    g_owner.store(0);
}
}
