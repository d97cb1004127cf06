/*
 * Wraps OpenSSL so that a failure in the random source or the cipher comes back as nothing instead
 * of partial data. seal() draws a fresh nonce and lays out nonce, ciphertext and tag in one array;
 * open() takes the same layout apart and returns the plaintext only after the tag has matched.
 */
#include "platform/CryptoBox.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

namespace glimra {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() {
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
// The non-const data() detaches a shared array first, so writing through this pointer does not
// change other copies.
unsigned char* bytes(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

} // namespace

QByteArray CryptoBox::sha256(const QByteArray& input) {
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(bytes(input), size_t(input.size()), bytes(digest));
    return digest;
}

std::optional<QByteArray> CryptoBox::randomBytes(int count) {
    if (count < 0) return std::nullopt;
    QByteArray out(count, '\0');
    // A count of zero yields an empty array without touching the random source.
    if (count > 0 && RAND_bytes(bytes(out), count) != 1) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> CryptoBox::uniform(std::uint32_t bound) {
    if (bound == 0) return std::nullopt;
    // Reject the top values that would make some results more likely than others.
    const std::uint64_t range = std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1;
    // The largest multiple of bound within the 2^32 possible draws. For bound 10 it is 4294967290,
    // so the six highest draws are thrown away and each remainder is equally likely; the range
    // itself needs 64 bits.
    const std::uint64_t limit = range - range % bound;
    // Fewer than half of the draws can be rejected for any bound, so running out of tries is
    // practically impossible; the limit only keeps the loop finite.
    for (int tries = 0; tries < 64; ++tries) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return std::nullopt;
        if (value < limit) return value % bound;
    }
    return std::nullopt;
}

std::optional<QByteArray> CryptoBox::seal(const QByteArray& key, const QByteArray& plaintext) {
    if (key.size() != keySize) return std::nullopt;
    // GCM breaks down when a nonce repeats under one key, so callers cannot pass their own.
    const auto nonce = randomBytes(nonceSize);
    if (!nonce) return std::nullopt;
    CipherCtx ctx = newCtx();
    if (!ctx) return std::nullopt;
    QByteArray out = *nonce;
    // Sized in full before the cipher pointer is taken, since a later resize could move the
    // buffer. Five bytes of plaintext give 12 + 5 + 16 = 33.
    out.resize(nonceSize + plaintext.size() + tagSize);
    unsigned char* cipher = bytes(out) + nonceSize;
    int len = 0;
    int total = 0;
    // The order matters: choose the cipher, set the nonce length, and only then load key and
    // nonce.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(*nonce)) != 1)
        return std::nullopt;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plaintext), int(plaintext.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) return std::nullopt;
    total += len;
    if (total != plaintext.size()) return std::nullopt;
    // The tag exists only after the final step, and it goes right behind the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + total) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> CryptoBox::open(const QByteArray& key, const QByteArray& combined) {
    // The shortest valid input is 28 bytes, a sealed empty plaintext; this check also keeps
    // cipherSize from going negative.
    if (key.size() != keySize || combined.size() < nonceSize + tagSize) return std::nullopt;
    const int cipherSize = int(combined.size()) - nonceSize - tagSize;
    const unsigned char* nonce = bytes(combined);
    const unsigned char* cipher = nonce + nonceSize;
    QByteArray tag = combined.right(tagSize);
    CipherCtx ctx = newCtx();
    if (!ctx) return std::nullopt;
    QByteArray plain(cipherSize, '\0');
    int len = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1)
        return std::nullopt;
    if (cipherSize > 0) {
        // These bytes are not yet authenticated, so they must not leave the function before the
        // final step succeeds.
        if (EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, cipher, cipherSize) != 1) return std::nullopt;
        total = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1) return std::nullopt;
    // The tag check happens here: a wrong key or a changed byte fails.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &len) != 1) return std::nullopt;
    total += len;
    plain.resize(total);
    return plain;
}

} // namespace glimra
