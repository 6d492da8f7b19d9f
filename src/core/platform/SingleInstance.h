#pragma once

#include <QString>

// The user's runtime folder and the one-instance lock kept in it.
namespace SingleInstance {

// $XDG_RUNTIME_DIR when it is set and absolute; otherwise a folder /tmp/vidtrawl-<uid> made
// for the user alone. Ends without a "/".
QString runtimeFolder();

// Takes the per-user lock that marks a running instance and keeps it until the process ends.
// False when another instance holds it. Taking it again in the same process answers true.
bool acquire();

} // namespace SingleInstance
