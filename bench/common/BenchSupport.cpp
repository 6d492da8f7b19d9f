/*
 * Shared helpers for the benchmark programs. readOptions fills a RaceOptions that already holds
 * the defaults, and makeFolderIfNone then supplies a temporary folder only when --dir was not
 * given. roundOrder, median and joined shape how rounds run and how they are reported. fileText
 * and lastLineOf pull text out of files. makeTempFolder builds mkdtemp folders, which TempFolder
 * deletes again when it is destroyed.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

bool readOptions(int argc, char **argv, bool takesSize, RaceOptions *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given as the last word, without its value, fails the test and falls through to
        // the usage branch.
        if (takesSize && a == "--size" && i + 1 < argc) {
            // strtoull gives 0 for text that is not a number, so a bad size becomes 0 instead of
            // being rejected.
            options->size = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--rounds" && i + 1 < argc) {
            // atoi gives 0 or less for bad input, and the max keeps at least one round.
            options->rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            options->folder = argv[++i];
        } else {
            if (takesSize) {
                std::fprintf(stderr, "usage: %s [--size BYTES] [--rounds N] [--dir FOLDER]\n", argv[0]);
            } else {
                std::fprintf(stderr, "usage: %s [--rounds N] [--dir FOLDER]\n", argv[0]);
            }
            return false;
        }
    }
    return true;
}

bool makeFolderIfNone(RaceOptions *options, const std::string &name) {
    if (!options->folder.empty()) {
        return true;
    }
    options->folder = makeTempFolder(name);
    if (options->folder.empty()) {
        std::perror("mkdtemp");
        return false;
    }
    options->folderMade = true;
    return true;
}

std::vector<std::size_t> roundOrder(std::size_t count, int round) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < count; ++k) {
        // Example: count 3 and round 1 give 1, 2, 0, while round 3 comes back to 0, 1, 2. A count
        // of 0 gives an empty order, and no modulo is ever taken.
        order.push_back((k + static_cast<std::size_t>(round)) % count);
    }
    return order;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Example: {3, 1, 2} sorts to 1, 2, 3 and gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

std::string lastLineOf(const std::string &text) {
    std::string last;
    std::size_t at = 0;
    while (at < text.size()) {
        // find returns npos when no newline remains, and min caps it at the size, so a final line
        // without a newline still counts.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // Empty lines, from two newlines in a row or a trailing newline, leave the last line found
        // unchanged.
        if (end > at) {
            last = text.substr(at, end - at);
        }
        at = end + 1;
    }
    return last;
}

std::string fileText(const std::string &file) {
    std::string text;
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return text;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(in);
    return text;
}

std::string makeTempFolder(const std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, so on success pattern is the path of the new
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // An empty path means the folder was never made. The error_code overload keeps the destructor
    // from throwing.
    if (!m_path.empty()) {
        std::filesystem::remove_all(m_path, ignored);
    }
}

} // namespace bench
