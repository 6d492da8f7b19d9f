// A stand-in for Core.dll that counts the calls it gets.
#include <cstdint>

namespace {
// Call counts for StartHook and EndHook and the pid of the last StartHook; FakeCoreCalls copies
// them out and FakeCoreReset zeroes them between tests.
int g_starts = 0;
int g_ends = 0;
std::uint32_t g_pid = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) void StartHook(std::uint32_t pid) {
    ++g_starts;
    g_pid = pid;
}

__attribute__((visibility("default"))) void EndHook() {
    ++g_ends;
}

__attribute__((visibility("default"))) void FakeCoreCalls(int *starts, int *ends, std::uint32_t *pid) {
    *starts = g_starts;
    *ends = g_ends;
    *pid = g_pid;
}

__attribute__((visibility("default"))) void FakeCoreReset() {
    g_starts = g_ends = 0;
    g_pid = 0;
}
}
