#pragma once

#include <string>

// The user's runtime folder, in plain C++ so that Core.dll (which links no Qt) and the program agree
// on where the message window's server lives.
namespace RuntimeFolder {

// $XDG_RUNTIME_DIR when it is set, absolute and an existing folder; otherwise a folder
// /tmp/vidtrawl-<uid> made for the user alone; when that cannot be had, the temporary folder
// ($TMPDIR or /tmp). Cleaned, without a trailing "/".
std::string path();

// "a//b/./c/../d/" -> "a/b/d": the folder text without empty and "." parts, ".." resolved.
std::string cleanPath(const std::string &text);

} // namespace RuntimeFolder
