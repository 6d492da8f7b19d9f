#pragma once

#include <string>

// The user's runtime folder, in plain C++ so that Core.dll (which links no Qt) and the program agree
// on where the message window's server lives.
namespace RuntimeFolder {

// $XDG_RUNTIME_DIR when it is set, absolute and an existing folder; otherwise the folder
// /tmp/vidtrawl-<uid>, made 0700 and used only when it is a real folder (not a link) owned by the
// user with no access for anyone else. Empty when neither can be had: the message window's server
// and the lock must never live where other users could reach them. Cleaned, without a trailing "/".
std::string path();

// Why path() is empty, or empty text.
std::string problem();

// "a//b/./c/../d/" -> "a/b/d": the folder text without empty and "." parts, ".." resolved.
std::string cleanPath(const std::string &text);

} // namespace RuntimeFolder
