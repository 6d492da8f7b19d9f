#pragma once

#include <QStringView>

// Exact substring search for the analysis, which runs over every captured message. It compares
// the needle's first and last characters at eight places at once and checks the rest only where
// both match, which on message heads is several times faster than a general search.
namespace TextSearch {

// Index of the first occurrence of needle in haystack at or after from (from >= 0); -1 when there
// is none. An empty needle is found at from.
qsizetype find(QStringView haystack, QStringView needle, qsizetype from = 0) noexcept;

inline bool contains(QStringView haystack, QStringView needle) noexcept {
    return find(haystack, needle) >= 0;
}

} // namespace TextSearch
