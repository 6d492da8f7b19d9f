#pragma once

#include <QString>

// The user's runtime folder and the one-instance lock kept in it.
namespace SingleInstance {

// The user's private runtime folder (see RuntimeFolder::path), without a trailing "/"; empty when
// there is none.
QString runtimeFolder();

// Takes the per-user lock that marks a running instance and keeps it until the process ends.
// False when another instance holds it. Taking it again in the same process answers true.
bool acquire();
// Gives the lock up and removes its file (the program ends normally).
void release();

} // namespace SingleInstance
