#pragma once

#include <QString>

// Private-profile (INI) access with the classic semantics the settings code is written against:
// sections and keys match without regard to case, one value is read or written per call, a write
// replaces the value in place (other lines stay as they are), adds the key at the end of its
// section, adds the section at the end of the file, or creates the file.
//
// Every write replaces the whole file atomically (a temporary file in the same folder renamed over
// it), so a crash never leaves half a file. Files written here are readable by the user only.
namespace ProfileIni {

// Longest value a read returns; longer values come back cut to this many characters.
inline constexpr int kMaxValueLength = 254;

// The value of key in section, or defaultValue when the file, the section or the key is missing.
// Leading and trailing blanks of the value are dropped, as are one pair of enclosing quotes.
QString read(const QString &path, const QString &section, const QString &key,
             const QString &defaultValue = QString());

// Stores value under key in section, as it stands. Returns false, and writes nothing, when the
// value, the section or the key holds a line break (CR or LF): the file keeps one entry a line, and
// a broken one would leave a line that no read understands. Also false when the file cannot be
// written: a read-only file or folder, a missing folder, a full disk. A refused write leaves the
// old file untouched.
bool write(const QString &path, const QString &section, const QString &key, const QString &value);

} // namespace ProfileIni
