#pragma once

#include <QString>

#include <cstdint>

// File naming and size helpers shared by the download and conversion side. The folder separator
// is "/"; folder texts that the helpers build end in one.
namespace Naming {

// Replaces "：" (full-width colon), ":", "/", "*", "?", "<", ">" and "|" by "_", and drops control
// characters (see StripControls).
QString ReplaceIllegalChars(const QString &text);

// Drops control characters and the bidirectional controls (U+202A-U+202E, U+2066-U+2069, the
// marks U+200E, U+200F, U+061C), which would let a name show another ending than it has
// ("clip\u202Egpj.exe" shows as "clipexe.jpg").
QString StripControls(const QString &text);

// Replaces "：", "*", "?", "<", ">" and "|" by "_" and ensures exactly one trailing "/".
QString IncludeBackSlash(const QString &folder);

// The folder without one trailing "/". With empty text there is nothing to take off: the result
// is empty and failed (when given) is set, so the caller can report it.
QString ExcludeBackSlash(const QString &folder, bool *failed = nullptr);

// A safe file name from the text after the URL's last "/", or empty text when the URL does not
// end in one of the known media endings.
QString GetFileNameFromURL(const QString &url);

// Lower-cased text after the last "."; the whole name lower-cased when it has no dot.
QString GetFileExtension(const QString &fileName);

// Text before the first "."; empty text when the name has no dot.
QString GetMainFileName(const QString &fileName);

// The first name + "(n)" + extension, n = 1, 2, ..., that no file in folder has. The folder is not
// part of the result; the extension is left off unless withExt.
QString GetFreeFileName(const QString &folder, const QString &name, const QString &extension, bool withExt);

// Free space, in gigabytes, of the volume that holds path (or its nearest existing parent); 0 when
// it cannot be read.
double GetDiskFreeSpaceGB(const QString &path);

// The host's second-level label ("word" for http://www.word.com/...), or empty text.
QString GetSiteWord(const QString &url);

// "12.35MB": bytes / 1024 / 1024 with two decimals.
QString SizeText(double bytes);
// "File Size:" + SizeText.
QString SizeLabel(double bytes);
// "43%": the fraction times 100, rounded to a whole number.
QString PercentText(double fraction);
// "120KB/S".
QString SpeedText(std::int64_t speed);
// "Disk Space:57.43GB": the value cut (not rounded) after two decimals; a whole value is shown whole.
QString FreeSpaceText(double gigabytes);

} // namespace Naming
