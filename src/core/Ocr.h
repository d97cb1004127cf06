#pragma once

#include <QImage>
#include <QMap>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace glimra {

struct RecognizedLine;

// A line of text found in an image: its rectangle in pixels of that image, origin at the
// lower-left corner, and its text.
struct TextLine {
    QRectF rect;
    QString text;
};

struct OcrLanguage {
    QString code; // as stored in primaryOCRLang: "en-US", "zh-Hans", ...
    QString name; // as the preferences show it
};

// Where a band of a prepared image comes from: its point p lies at offset + p / scale in the
// original image.
struct OcrBandPlace {
    double scale = 1;
    QPointF offset;
    // A band of a reduced copy, made for text far larger than the page is scaled for: only its
    // tall lines count.
    bool reduced = false;
};

// An image made ready for the recogniser and how it maps back to the original.
struct OcrPrepared {
    QImage image;     // 8-bit grey, dark text on a light ground
    double scale = 1; // prepared pixels per original pixel, in the page (the image's top part)
    QPointF offset;   // where the prepared image's origin lies in the original, in original pixels
    // Horizontal bands of `image` to read side by side: those of the page, cut in the blank rows
    // between text lines, then those of the reduced copies below it.
    std::vector<QRect> bands;
    std::vector<OcrBandPlace> places; // one per band
};

// Text and QR-code recognition: QR codes first, then Tesseract in the language chosen in
// primaryOCRLang (always with English).
class Ocr {
public:
    // The text an image reads: the QR codes' messages when there are any, else the recognised lines
    // joined by line breaks. `onReady` is called exactly once, on this thread, before this returns;
    // with "" when nothing was found or recognition failed. `dpr` is the capture's device pixel ratio.
    static void ocr(const QImage& image, double dpr, const std::function<void(const QString&)>& onReady);
    // Where each line of text is, for text-aware concealing. Called exactly once (empty on failure).
    static void textRects(const QImage& image, double dpr,
                          const std::function<void(const std::vector<TextLine>&)>& onReady);
    // Starts one engine per recognition worker for the chosen language, so that the first
    // reading is fast; blocks for a few hundred milliseconds, so run it on a background queue.
    static void warmUp();
    // Every QR code's message, one per line, trimmed; nothing when there is none.
    static std::optional<QString> detectQRCode(const QImage& image);

    // The language table: code to display name, in the table's order in `ocrLanguageCodes`.
    static const QMap<QString, QString>& ocrLanguageTable();
    static const QStringList& ocrLanguageCodes();
    // The recognition languages for a primaryOCRLang value: empty for "en-US" (the default English),
    // both Chinese scripts and English for Chinese and Cantonese, else the value and English.
    static QStringList recognitionLanguages(const QString& primary);
    // Tesseract's traineddata names for those languages that are installed, joined by "+";
    // English is always last and always present.
    static QString tesseractLanguages(const QString& primary);
    // The traineddata name for a code ("fr-FR" -> "fra"), or "" for an unknown code.
    static QString traineddataFor(const QString& code);
    // What the preferences offer: the table's languages whose traineddata is installed.
    static std::vector<OcrLanguage> availableLanguages();
    // The code stored when the preferences item with this title is chosen.
    static QString codeForTitle(const QString& title);

    // Full-width punctuation to ASCII and doubled spaces halved, as pasted text should read.
    static QString tidyText(const QString& text);
    // Grey, dark-on-light (each part measured against its own ground, light or dark), cut to the
    // inked part, scaled so that lines are some 24 pixels high, with a blank border.
    // Lines of text many times that height are read from copies reduced in steps of four,
    // placed below the page as bands of their own.
    static OcrPrepared prepare(const QImage& image);
    // Lines read from a prepared image (boxes in its pixels, in band order) placed back in the
    // original, top-left origin, in reading order: a tall line of a reduced copy stands in for
    // what the finer readings made of the same place; lines lower than `minHeight` original
    // pixels are dropped.
    static std::vector<TextLine> placeLines(const OcrPrepared& prep, const std::vector<RecognizedLine>& lines,
                                            double minHeight);
    // Recognised lines in pixels of the original image, origin top-left; nothing on failure
    // (logged under `function`).
    static std::optional<std::vector<TextLine>>
    recognizeLines(const QImage& image, double dpr, const QString& primary, const QString& function);
};

} // namespace glimra
