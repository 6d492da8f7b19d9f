// Small pieces the benchmarks share: medians, MiB, text of files and children, temporary folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr double kMiB = 1024.0 * 1024.0;

// A size in bytes, in MiB.
inline double mibOfBytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / kMiB;
}
// A memory figure in KiB (as the kernel gives peak resident memory), in MiB.
inline double mibOfKiB(long kiB) {
    return kiB / 1024.0;
}

// The options the races take: --size BYTES (where the race has one), --rounds N and --dir FOLDER.
struct RaceOptions {
    std::uint64_t size = 0;
    int rounds = 1;
    std::string folder;      // empty: a temporary one
    bool folderMade = false; // the folder is a temporary one this program made
};

// Reads argv into *options, which holds the defaults; with takesSize false, --size is unknown.
// False, with the usage line written to the error output, on a word it does not know.
bool readOptions(int argc, char **argv, bool takesSize, RaceOptions *options);

// Makes a temporary folder named name.XXXXXX for options->folder when none was given and sets
// folderMade; false, with mkdtemp's error written to the error output, when it cannot.
bool makeFolderIfNone(RaceOptions *options, const std::string &name);

// The order in which round (from 0) runs count clients: the first moves on by one each round, so
// that none always runs first.
std::vector<std::size_t> roundOrder(std::size_t count, int round);

// The median of values; 0 when there are none.
double median(std::vector<double> values);

// words with a space between each two.
std::string joined(const std::vector<std::string> &words);

// The last non-empty line of text.
std::string lastLineOf(const std::string &text);

// All that file holds; empty when it cannot be read.
std::string fileText(const std::string &file);

// A new folder named name.XXXXXX under $TMPDIR or /tmp (mkdtemp); empty with errno set when it
// cannot be made.
std::string makeTempFolder(const std::string &name);

// A folder made with makeTempFolder, removed with all it holds when this goes; its path is empty
// when it could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string &name) : m_path(makeTempFolder(name)) {}
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace bench
