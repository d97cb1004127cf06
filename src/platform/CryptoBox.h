#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace glimra {

// SHA-256, a secure random source and AES-256-GCM in the combined form
// (12-byte nonce | ciphertext | 16-byte tag), over OpenSSL.
class CryptoBox {
public:
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int keySize = 32;

    static QByteArray sha256(const QByteArray& bytes);
    static std::optional<QByteArray> randomBytes(int count);
    // Uniform in [0, bound), without modulo bias; nothing when the random source fails.
    static std::optional<std::uint32_t> uniform(std::uint32_t bound);

    static std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plaintext);
    static std::optional<QByteArray> open(const QByteArray& key, const QByteArray& combined);
};

} // namespace glimra
