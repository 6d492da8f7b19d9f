#pragma once

#include <QByteArray>
#include <QString>

// Undoes HLS AES-128 encryption: a whole segment encrypted with AES-128 in CBC mode, PKCS#7
// padded, under a 16-byte key and a 16-byte IV.
namespace SegmentCipher {

// Decrypts the file from into the file to (created or emptied), a fixed buffer at a time so that
// memory stays flat whatever the segment's size. Empty text on success; otherwise what went wrong
// (a file that cannot be read or written, a wrong key, broken padding).
QString decryptFile(const QString &from, const QString &to, const QByteArray &key, const QByteArray &iv);

} // namespace SegmentCipher
