#pragma once

#include <QString>

// Start with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<executable base name>.desktop (~/.config when unset).
namespace Autostart {

// The entry's path for the given executable base name.
QString entryPath(const QString &baseName);

// Writes the entry that starts programFolder + baseName when on; removes it when off. Failures are
// not reported: a user who may not write there simply gets no entry.
void SetRunAtStartup(bool on, const QString &programFolder, const QString &baseName);

// Quotes a path for an Exec line of a desktop entry.
QString quoteExec(const QString &path);

} // namespace Autostart
