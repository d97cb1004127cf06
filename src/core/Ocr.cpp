#include "core/Ocr.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/QrDetector.h"
#include "platform/TextRecognizer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace glimra {

namespace {

struct LanguageRow {
    const char* code;
    const char* name;
};

constexpr std::array<LanguageRow, 14> languageRows{{
    {"en-US", "English+"},
    {"fr-FR", "French"},
    {"zh-Hans", "Chinese"},
    {"it-IT", "Italian"},
    {"es-ES", "Spanish"},
    {"de-DE", "German"},
    {"pt-BR", "Portuguese (Brazil)"},
    {"ko-KR", "Korean"},
    {"ja-JP", "Japanese"},
    {"uk-UA", "Ukrainian"},
    {"ru-RU", "Cyrillic"},
    {"yue-Hans", "Chinese (Cantonese)"},
    {"th-TH", "Thai"},
    {"vi-VT", "Vietnamese"},
}};

// Cantonese has no model of its own; written Cantonese is read with the Chinese ones.
constexpr std::array<LanguageRow, 16> traineddataRows{{
    {"en-US", "eng"},
    {"fr-FR", "fra"},
    {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
    {"it-IT", "ita"},
    {"es-ES", "spa"},
    {"de-DE", "deu"},
    {"pt-BR", "por"},
    {"ko-KR", "kor"},
    {"ja-JP", "jpn"},
    {"uk-UA", "ukr"},
    {"ru-RU", "rus"},
    {"th-TH", "tha"},
    {"vi-VT", "vie"},
    {"yue-Hans", "chi_sim"},
    {"yue-Hant", "chi_tra"},
}};

} // namespace

const QStringList& Ocr::ocrLanguageCodes() {
    static const QStringList codes = [] {
        QStringList list;
        for (const auto& row : languageRows)
            list.append(QString::fromLatin1(row.code));
        return list;
    }();
    return codes;
}

const QMap<QString, QString>& Ocr::ocrLanguageTable() {
    static const QMap<QString, QString> table = [] {
        QMap<QString, QString> map;
        for (const auto& row : languageRows)
            map.insert(QString::fromLatin1(row.code), QString::fromUtf8(row.name));
        return map;
    }();
    return table;
}

QStringList Ocr::recognitionLanguages(const QString& primary) {
    if (primary == QLatin1String("en-US")) return {};
    if (primary.contains(QLatin1String("zh")))
        return {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en-US")};
    if (primary.contains(QLatin1String("yue")))
        return {QStringLiteral("yue-Hans"), QStringLiteral("yue-Hant"), QStringLiteral("en-US")};
    return {primary, QStringLiteral("en-US")};
}

QString Ocr::traineddataFor(const QString& code) {
    for (const auto& row : traineddataRows)
        if (code == QLatin1String(row.code)) return QString::fromLatin1(row.name);
    return {};
}

QString Ocr::tesseractLanguages(const QString& primary) {
    const QStringList installed = TextRecognizer::installedLanguages();
    QStringList names;
    for (const QString& code : recognitionLanguages(primary)) {
        const QString name = traineddataFor(code);
        if (name.isEmpty() || name == QLatin1String("eng") || names.contains(name) ||
            !installed.contains(name))
            continue;
        names.append(name);
    }
    names.append(QStringLiteral("eng"));
    return names.join(QLatin1Char('+'));
}

std::vector<OcrLanguage> Ocr::availableLanguages() {
    const QStringList installed = TextRecognizer::installedLanguages();
    std::vector<OcrLanguage> out;
    for (const auto& row : languageRows) {
        const QString code = QString::fromLatin1(row.code);
        if (installed.contains(traineddataFor(code))) out.push_back({code, QString::fromUtf8(row.name)});
    }
    return out;
}

QString Ocr::codeForTitle(const QString& title) {
    for (const auto& row : languageRows)
        if (title == QString::fromUtf8(row.name)) return QString::fromLatin1(row.code);
    return title;
}

QString Ocr::tidyText(const QString& text) {
    static const std::array<std::pair<const char16_t*, const char*>, 9> replacements{{
        {u"\uFF0C", ", "},
        {u"\uFF08", " ("},
        {u"\uFF09", ") "},
        {u"\uFF0D", "-"},
        {u"\uFF0E", ". "},
        {u"\uFF01", "! "},
        {u"\uFF04", "$"},
        {u"\uFF05", "%"},
        {u"\uFF02", "\""},
    }};
    QString out = text;
    for (const auto& [from, to] : replacements)
        out.replace(QString::fromUtf16(from), QString::fromLatin1(to));
    out.replace(QStringLiteral("  "), QStringLiteral(" "));
    return out;
}

std::optional<std::vector<TextLine>> Ocr::recognizeLines(const QImage& image, double dpr,
                                                         const QString& primary, const QString& function) {
    const OcrPrepared prep = prepare(image);
    QString error;
    const auto lines =
        TextRecognizer::recognizeBands(prep.image, prep.bands, tesseractLanguages(primary), &error);
    if (!lines) {
        Telemetry::shared().oops(function,
                                 QStringLiteral("Unable to perform the OCR requests: %1.").arg(error));
        return std::nullopt;
    }
    // Text less than six points high is noise for a screenshot (specks, icons' edges).
    std::vector<TextLine> out = placeLines(prep, *lines, std::max(dpr, 0.5) * 6.0);
    for (TextLine& line : out)
        line.rect = line.rect.intersected(QRectF(0, 0, image.width(), image.height()));
    return out;
}

std::optional<QString> Ocr::detectQRCode(const QImage& image) {
    QString error;
    const QStringList messages = QrDetector::detect(image, &error);
    if (!error.isEmpty())
        Telemetry::shared().oops(QStringLiteral("detectQRCode(_:)"),
                                 QStringLiteral("QR reader failed: %1").arg(error));
    QString text;
    for (const QString& message : messages)
        text += message + QLatin1Char('\n');
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

void Ocr::warmUp() {
    TextRecognizer::warmUp(tesseractLanguages(Settings::shared().primaryOCRLang()));
}

void Ocr::ocr(const QImage& image, double dpr, const std::function<void(const QString&)>& onReady) {
    if (image.width() < 4 || image.height() < 4) {
        onReady(QString());
        return;
    }
    if (const auto qr = detectQRCode(image)) {
        onReady(*qr);
        return;
    }
    const auto lines = recognizeLines(image, dpr, Settings::shared().primaryOCRLang(),
                                      QStringLiteral("ocr(cgImage:onReady:)"));
    QStringList texts;
    if (lines)
        for (const auto& line : *lines)
            texts.append(line.text);
    onReady(tidyText(texts.join(QLatin1Char('\n'))));
}

void Ocr::textRects(const QImage& image, double dpr,
                    const std::function<void(const std::vector<TextLine>&)>& onReady) {
    if (image.width() < 4 || image.height() < 4) {
        onReady({});
        return;
    }
    auto lines = recognizeLines(image, dpr, Settings::shared().primaryOCRLang(),
                                QStringLiteral("textRects(cgImage:onReady:)"));
    if (!lines) {
        onReady({});
        return;
    }
    for (auto& line : *lines)
        line.rect = QRectF(line.rect.x(), image.height() - line.rect.y() - line.rect.height(),
                           line.rect.width(), line.rect.height());
    onReady(*lines);
}

} // namespace glimra
