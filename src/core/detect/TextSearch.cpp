/*
 * Exact search over UTF-16 text. Where SSE2 is available, it tests eight starting places per step
 * by comparing the needle's first and last characters, and runs a full compare only where both
 * match. A scalar loop then covers the starting places that are left, or all of them without SSE2.
 */
#include "core/detect/TextSearch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextSearch {

qsizetype find(QStringView haystack, QStringView needle, qsizetype from) noexcept {
    const qsizetype hn = haystack.size();
    const qsizetype nn = needle.size();
    // A start outside 0..hn is -1 even for an empty needle.
    if (from < 0 || from > hn) {
        return -1;
    }
    if (nn == 0) {
        return from;
    }
    if (nn > hn - from) {
        return -1;
    }
    const char16_t *s = haystack.utf16();
    const char16_t *p = needle.utf16();
    const char16_t first = p[0];
    const char16_t last = p[nn - 1];
    const qsizetype end = hn - nn; // the last place the needle can start
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i vFirst = _mm_set1_epi16(static_cast<short>(first));
    const __m128i vLast = _mm_set1_epi16(static_cast<short>(last));
    // Eight starting places i..i+7 at a time; every load stays inside the haystack.
    for (; i + 7 <= end; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + nn - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, vFirst), _mm_cmpeq_epi16(b, vLast))));
        while (mask != 0) {
            // movemask gives two bits per 16-bit lane, so half the lowest set bit's index is the
            // lane, which is the offset of the candidate start.
            const int k = __builtin_ctz(mask) / 2;
            // First and last already match, so only the nn - 2 characters between them are
            // compared; a needle of one or two characters has none.
            if (nn <= 2 || std::memcmp(s + i + k + 1, p + 1, static_cast<std::size_t>(nn - 2) * 2) == 0) {
                return i + k;
            }
            // Both bits of the lane are cleared, so the next set bit belongs to a later start.
            mask &= ~(3u << (k * 2));
        }
    }
#endif
    // Each start from i through end is tested, so a match is never missed after the vector loop
    // stops.
    for (; i <= end; ++i) {
        if (s[i] == first && s[i + nn - 1] == last &&
            std::memcmp(s + i, p, static_cast<std::size_t>(nn) * 2) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace TextSearch
