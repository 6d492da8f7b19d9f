// A stand-in for VBPCAP.DLL: reports three adapters and tells the test when it is ended.
extern "C" {

namespace {
int *g_ended = nullptr;
}

__attribute__((visibility("default"))) short VBPcapInit() {
    return 3;
}

__attribute__((visibility("default"))) void vpEnd() {
    if (g_ended) {
        ++*g_ended;
    }
}

__attribute__((visibility("default"))) void FakePcapWatchEnd(int *ended) {
    g_ended = ended;
}
}
