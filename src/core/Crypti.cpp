/*
 * Seals a text into a token under a key made from a key string, and opens it again. encrypt puts
 * the text between two random pads, with a separator on each side, then seals and encodes the
 * whole. decrypt undoes these steps in reverse and returns what lies between the first two
 * separators. Any step that fails ends the call with an empty optional.
 */
#include "core/Crypti.h"

#include "platform/CryptoBox.h"

namespace glimra {

namespace {

// The alphabet has no "|", so a pad can't contain the separator and the first one found in decrypt
// is the one right after the first pad.
std::optional<QString> randomPad() {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto extra = CryptoBox::uniform(15);
    if (!extra) return std::nullopt;
    QString pad;
    for (std::uint32_t i = 0; i < 5 + *extra; ++i) {
        const auto index = CryptoBox::uniform(36);
        if (!index) return std::nullopt;
        pad += QLatin1Char(alphabet[*index]);
    }
    return pad;
}

} // namespace

std::optional<QByteArray> Crypti::deriveKey(const QString& keyString) {
    return CryptoBox::sha256((keyString + QLatin1String(salt)).toUtf8());
}

std::optional<QString> Crypti::encrypt(const QString& text, const QString& keyString) {
    const auto key = deriveKey(keyString);
    if (!key) return std::nullopt;
    const auto pad1 = randomPad();
    const auto pad2 = randomPad();
    if (!pad1 || !pad2) return std::nullopt;
    const QString sep = QLatin1String(separator);
    const auto box = CryptoBox::seal(*key, (*pad1 + sep + text + sep + *pad2).toUtf8());
    if (!box) return std::nullopt;
    return QString::fromLatin1(box->toBase64());
}

std::optional<QString> Crypti::decrypt(const QString& token, const QString& keyString) {
    const QByteArray text = token.toLatin1();
    // toLatin1 replaces characters it can't hold, so the round trip back to QString exposes such a
    // token.
    if (token.isEmpty() || QString::fromLatin1(text) != token) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // Unused low bits before the padding would otherwise let two texts open alike.
    if (decoded.decoded.toBase64() != text) return std::nullopt;
    const auto key = deriveKey(keyString);
    if (!key) return std::nullopt;
    const auto plain = CryptoBox::open(*key, decoded.decoded);
    if (!plain) return std::nullopt;
    const QString opened = QString::fromUtf8(*plain);
    const QString sep = QLatin1String(separator);
    const qsizetype first = opened.indexOf(sep);
    if (first < 0) return std::nullopt;
    const qsizetype second = opened.indexOf(sep, first + sep.size());
    if (second < 0) return std::nullopt;
    // With a 7-character pad, the 19-character separator and "hello", first is 7 and second 31, so
    // 5 characters are taken from 26. An empty text gives an empty string, not a failure.
    return opened.mid(first + sep.size(), second - first - sep.size());
}

} // namespace glimra
