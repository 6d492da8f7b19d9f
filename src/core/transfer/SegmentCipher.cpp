/*
 * Decrypts an AES-128-CBC file with OpenSSL's EVP interface, streaming fixed chunks from one QFile
 * to another. The padding check in the final step is what exposes a wrong key or IV.
 */
#include "core/transfer/SegmentCipher.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr int kBlock = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

namespace SegmentCipher {

QString decryptFile(const QString &from, const QString &to, const QByteArray &key, const QByteArray &iv) {
    // Both must be exactly one AES block long before any file is opened.
    if (key.size() != kBlock || iv.size() != kBlock) {
        return QStringLiteral("The key or the IV of %1 is not 16 bytes long").arg(from);
    }
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        return QStringLiteral("Cannot open %1: %2").arg(from, in.errorString());
    }
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QStringLiteral("Cannot write %1: %2").arg(to, out.errorString());
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes) != 1) {
        return QStringLiteral("The decryption of %1 cannot start").arg(from);
    }
    // EVP_DecryptUpdate may write up to a block more than it was given, because it holds back the
    // last complete block until it knows whether padding follows; the extra kBlock bytes give it
    // that room.
    QByteArray plain(kChunk + kBlock, Qt::Uninitialized);
    QByteArray chunk;
    // read() returns an empty array both at end of file and on a read error, so the two are told
    // apart after the loop.
    while (!(chunk = in.read(kChunk)).isEmpty()) {
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &produced,
                              reinterpret_cast<const unsigned char *>(chunk.constData()),
                              static_cast<int>(chunk.size())) != 1 ||
            out.write(plain.constData(), produced) != produced) {
            return QStringLiteral("Cannot write %1: %2").arg(to, out.errorString());
        }
    }
    if (in.error() != QFileDevice::NoError) {
        return QStringLiteral("Cannot read %1: %2").arg(from, in.errorString());
    }
    int produced = 0;
    // The held-back last block comes out here without its PKCS#7 padding, which leaves 0 to 15
    // bytes.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &produced) != 1) {
        // The padding is checked with the last block: a wrong key or IV shows here.
        return QStringLiteral("%1 does not decrypt with its key (wrong key, or not AES-128 encrypted)")
            .arg(from);
    }
    // flush pushes QFile's buffered bytes to the file, so a write failure such as a full disk is
    // reported here and not lost when out closes.
    if (out.write(plain.constData(), produced) != produced || !out.flush()) {
        return QStringLiteral("Cannot write %1: %2").arg(to, out.errorString());
    }
    return {};
}

} // namespace SegmentCipher
