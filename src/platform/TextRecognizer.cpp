#include "platform/TextRecognizer.h"

#include <QDir>
#include <QFileInfo>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <exception>
#include <map>
#include <memory>
#include <string>

namespace glimra {

namespace {

using Engines = std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>>;

Engines& engines() {
    thread_local Engines cache;
    return cache;
}

tesseract::TessBaseAPI* engineFor(const QString& languages, QString* error) {
    const std::string key = languages.toStdString();
    auto& cache = engines();
    if (auto it = cache.find(key); it != cache.end()) return it->second.get();

    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const std::string path = QDir(TextRecognizer::dataPath()).absolutePath().toStdString();
    if (api->Init(path.c_str(), key.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        if (error) *error = QStringLiteral("Tesseract could not load \"%1\" from %2").arg(languages, QString::fromStdString(path));
        return nullptr;
    }
    // Quiet: no resolution guesses or warnings on the console.
    api->SetVariable("debug_file", "/dev/null");
    // The caller prepares dark text on a light ground, so the engine's own inverted retry only costs time.
    api->SetVariable("tessedit_do_invert", "0");
    api->SetVariable("user_defined_dpi", "300");
    // Interword spaces as they are on screen (columns of a table stay apart).
    api->SetVariable("preserve_interword_spaces", "0");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    auto* raw = api.get();
    cache.emplace(key, std::move(api));
    return raw;
}

} // namespace

QString TextRecognizer::dataPath() {
    const QString env = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!env.isEmpty()) return env;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QStringList TextRecognizer::installedLanguages() {
    QStringList names;
    const auto files = QDir(dataPath()).entryInfoList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString name = file.completeBaseName();
        if (name != QLatin1String("osd")) names.append(name);
    }
    return names;
}

int TextRecognizer::enginesOnThisThread() { return int(engines().size()); }

std::optional<std::vector<RecognizedLine>> TextRecognizer::recognize(const QImage& image, const QString& languages,
                                                                     QString* error) {
    if (image.isNull()) {
        if (error) *error = QStringLiteral("No image");
        return std::nullopt;
    }
    try {
        tesseract::TessBaseAPI* api = engineFor(languages, error);
        if (!api) return std::nullopt;
        const QImage grey = image.format() == QImage::Format_Grayscale8
                                ? image
                                : image.convertToFormat(QImage::Format_Grayscale8);
        api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
        api->SetSourceResolution(300);
        if (api->Recognize(nullptr) != 0) {
            api->Clear();
            if (error) *error = QStringLiteral("Tesseract could not recognise the image");
            return std::nullopt;
        }
        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                QString line = QString::fromUtf8(text.get()).trimmed();
                if (line.isEmpty()) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                lines.push_back({line, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                                 it->Confidence(tesseract::RIL_TEXTLINE)});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api->Clear();
        return lines;
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace glimra
