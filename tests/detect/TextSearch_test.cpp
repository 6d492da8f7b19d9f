// The analysis's substring search agrees with Qt's on every placement.
#include "core/detect/TextSearch.h"

#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

namespace {

// The rows follow QString::indexOf's rules. An empty needle is found at from itself, up to the
// string's length and not past it. A from of -1 counts from the end, leaving too little for "abc".
// The long run of a and the late Error put the match after many near-misses.
TEST(TextSearch, Table) {
    const struct {
        const char *haystack;
        const char *needle;
        qsizetype from;
        qsizetype found;
    } rows[] = {
        {"GET /v/a.flv HTTP/1.1", "HTTP/", 0, 13},
        {"GET /v/a.flv HTTP/1.1", "HTTP/", 14, -1},
        {"abc", "", 1, 1},
        {"abc", "", 3, 3},
        {"abc", "", 4, -1},
        {"abc", "abcd", 0, -1},
        {"abc", "c", 2, 2},
        {"aaaaaaaaaaaaaaaaab", "ab", 0, 16},
        {"xxxxxxxxxxxxxxxxxxxxxxxErrorx", "Error", 0, 23},
        {"Host: a\r\nHost: b\r\n", "Host: ", 1, 9},
        {"\r\n", "\r\n", 0, 0},
        {"abcabc", "abc", -1, -1},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(TextSearch::find(QString::fromUtf8(r.haystack), QString::fromUtf8(r.needle), r.from),
                  r.found)
            << r.haystack << " / " << r.needle << " from " << r.from;
    }
}

// Every length, offset and alignment, on a small alphabet so that near-matches are frequent.
TEST(TextSearch, AgreesWithQt) {
    // A fixed seed of 7, so a failing round repeats on every run with the same inputs.
    QRandomGenerator rng(7);
    const QString alphabet = QStringLiteral("ab\r\xe9");
    auto random = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) {
            s += alphabet[rng.bounded(alphabet.size())];
        }
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const QString h = random(rng.bounded(40));
        // A quarter of the needles are cut from the haystack, up to three characters, so real
        // matches occur. The rest are random strings of 1 to 5 characters.
        const QString n = rng.bounded(4) == 0 && h.size() > 2
                              ? h.mid(rng.bounded(h.size() - 1), 1 + rng.bounded(3))
                              : random(1 + rng.bounded(5));
        // from covers 0 to h.size(), including the end position.
        const qsizetype from = rng.bounded(h.size() + 1);
        // ASSERT stops at the first disagreement, so the printed inputs belong to the first
        // failing round.
        ASSERT_EQ(TextSearch::find(h, n, from), QStringView(h).indexOf(n, from))
            << h.toStdString() << " / " << n.toStdString() << " from " << from;
    }
}

} // namespace
