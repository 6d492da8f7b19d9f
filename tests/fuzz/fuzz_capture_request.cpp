// libFuzzer target: the capture listener's reading of a request head and its decision. Only a
// request that carries an extension origin and the capture header may ever be accepted.
#include "CaptureRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CaptureRequest::Head head;
    if (CaptureRequest::parseHead(text, head) != CaptureRequest::Parse::Complete) {
        return 0;
    }
    if (head.length > size || head.length > CaptureRequest::kMaxHead) {
        std::abort();
    }
    const CaptureRequest::Decision d = CaptureRequest::decide(head);
    if (d.status == 204) {
        const auto origin = head.values("Origin");
        const auto marker = head.values("X-Vidtrawl-Capture");
        if (head.method != "POST" || head.target != "/capture" || origin.size() != 1 ||
            !CaptureRequest::isExtensionOrigin(origin.front()) || marker.size() != 1 || marker.front() != "1" ||
            d.bodyLength > CaptureRequest::kMaxBody) {
            std::abort();
        }
    }
    (void)CaptureRequest::response(d.status == 0 ? 400 : d.status, d.reason, d.keepAlive);
    return 0;
}
