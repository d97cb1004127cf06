#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimra {

// Seals short texts into printable tokens (AES-256-GCM, base64 of nonce | ciphertext | tag)
// and opens them again. The format, the key derivation and the salt are shared with the
// library store of earlier runs and with the companion uploader, so they never change.
class Crypti {
public:
    static std::optional<QByteArray> deriveKey(const QString& keyString);
    static std::optional<QString> encrypt(const QString& text, const QString& keyString);
    static std::optional<QString> decrypt(const QString& token, const QString& keyString);

    static constexpr const char* separator = "|s|e|p|a|r|a|t|o|r|";
    static constexpr const char* salt = "Gl1mra#S4lt!2026";
};

} // namespace glimra
