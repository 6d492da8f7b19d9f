/*
 * Chooses the per-user runtime folder: an existing absolute XDG_RUNTIME_DIR, or else a private
 * folder under /tmp named for the user's id that must pass ownership and permission checks. path
 * and problem run the same checks in the same order, so problem explains exactly when path is
 * empty. cleanPath normalizes the chosen text.
 */
#include "core/platform/RuntimeFolder.h"

#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace RuntimeFolder {

std::string cleanPath(const std::string &text) {
    if (text.empty()) {
        return text;
    }
    const bool absolute = text.front() == '/';
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The <= makes the loop also take the text after the last '/'. pos then moves past the end and
    // the loop stops.
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = text.substr(pos, end - pos);
        // ".." removes the previous part. Above the root it is dropped ("/../a" -> "/a"), while a
        // relative path keeps it ("../a" stays).
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? "/" : "") + parts[i];
    }
    return out.empty() ? std::string(".") : out;
}

namespace {

std::string fallback() {
    return "/tmp/vidtrawl-" + std::to_string(::getuid());
}

// The fallback folder, or why it cannot be used.
bool usableFallback(std::string *why) {
    const std::string folder = fallback();
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // lstat does not follow a link, so a link named like the folder fails the folder check.
    if (::lstat(folder.c_str(), &st) != 0) {
        *why = folder + " cannot be made";
    } else if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder";
    } else if (st.st_uid != ::getuid()) {
        // Someone else's folder of that name is not ours to use.
        *why = folder + " belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        *why = folder + " can be reached by other users";
    } else {
        return true;
    }
    return false;
}

std::string xdgFolder() {
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
        return cleanPath(xdg);
    }
    return {};
}

} // namespace

std::string path() {
    if (std::string xdg = xdgFolder(); !xdg.empty()) {
        return xdg;
    }
    std::string why;
    return usableFallback(&why) ? fallback() : std::string();
}

std::string problem() {
    if (!xdgFolder().empty()) {
        return {};
    }
    std::string why;
    return usableFallback(&why) ? std::string() : why;
}

} // namespace RuntimeFolder
