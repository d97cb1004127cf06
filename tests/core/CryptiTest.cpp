/*
 * Checks that text encrypted to a Base64 token opens again with the same key and with no other,
 * and that a damaged token gives an empty optional instead of wrong text. Random padding around
 * the text makes tokens differ between calls. The last tests pin the derived key's size and the
 * default keys in Settings.
 */
#include "core/Crypti.h"
#include "core/Settings.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace glimra;

namespace {
const QString key = QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn");
}

TEST(Crypti, RoundTrip) {
    for (const QString& text :
         {QString(), QStringLiteral("hello"), QStringLiteral("Ærø, naïve 🙂 中文"),
          QString(5000, QLatin1Char('x'))}) {
        const auto token = Crypti::encrypt(text, key);
        ASSERT_TRUE(token.has_value());
        const auto opened = Crypti::decrypt(*token, key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, text);
    }
}

TEST(Crypti, TokensDifferAndCarryThePads) {
    const QString text = QStringLiteral("same text");
    const auto a = Crypti::encrypt(text, key);
    const auto b = Crypti::encrypt(text, key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const QString& token : {*a, *b}) {
        const QByteArray box = QByteArray::fromBase64(token.toLatin1());
        // 12 + (pad1 + 19 + text + 19 + pad2) + 16, with each pad 5 to 19 characters.
        const int padding = int(box.size()) - 12 - 16 - 38 - int(text.toUtf8().size());
        // Two pads of 5 to 19 characters add 10 to 38 bytes. With the 9 bytes of this text the box
        // is 85 to 113 bytes long.
        EXPECT_GE(padding, 10);
        EXPECT_LE(padding, 38);
    }
}

TEST(Crypti, TextWithTheSeparatorOpensToItsFirstPart) {
    const QString text =
        QStringLiteral("before") + QLatin1String(Crypti::separator) + QStringLiteral("after");
    // The separator also divides the pads from the text, so decryption stops at the first one
    // inside the text and the rest is lost without an error.
    const auto opened = Crypti::decrypt(*Crypti::encrypt(text, key), key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, QStringLiteral("before"));
}

TEST(Crypti, WrongKeyOrChangedTokenGiveNothing) {
    const QString token = *Crypti::encrypt(QStringLiteral("secret record"), key);
    EXPECT_FALSE(Crypti::decrypt(token, key + QLatin1Char('x')).has_value());
    EXPECT_FALSE(Crypti::decrypt(token, QString()).has_value());
    // One changed character anywhere in the token.
    for (qsizetype i = 0; i < token.size(); ++i) {
        // The = signs are Base64 filler and carry no data.
        if (token[i] == QLatin1Char('=')) continue;
        QString changed = token;
        // An A becomes B, so the character really differs at each position.
        changed[i] = token[i] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        EXPECT_FALSE(Crypti::decrypt(changed, key).has_value()) << i;
    }
    // The 27 bytes are one short of the 12 + 16 that surround the padded text. The last two
    // entries add and remove one group of four characters.
    for (const QString& bad : {QString(), QStringLiteral("not base64!"), QStringLiteral("AAAA"),
                               QString::fromLatin1(QByteArray(27, 'a').toBase64()),
                               token + QStringLiteral("AAAA"), token.left(token.size() - 4)})
        EXPECT_FALSE(Crypti::decrypt(bad, key).has_value()) << bad.toStdString();
}

TEST(Crypti, KeyIsTheDigestOfKeyAndSalt) {
    const auto k = Crypti::deriveKey(QStringLiteral("abc"));
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->size(), 32);
    EXPECT_NE(*k, *Crypti::deriveKey(QStringLiteral("abd")));
    EXPECT_EQ(QString::fromLatin1(Crypti::salt).size(), 16);
}

TEST(Crypti, CallerKeysAreSettingsWithTheirDefaults) {
    EXPECT_EQ(Settings::shared().libStoreKey(), QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn"));
    // A key need not have 32 characters: the tests above encrypt with this same 31-character one.
    EXPECT_EQ(Settings::shared().libStoreKey().size(), 31);
    EXPECT_EQ(Settings::shared().handoffKey().size(), 32);
}
