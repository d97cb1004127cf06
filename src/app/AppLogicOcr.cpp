// Text recognition into the clipboard: instant (a fresh area of the screen) and from the editor.
#include "app/AppLogic.h"

#include "canvas/Framer.h"
#include "capture/Capturer.h"
#include "capture/WindowBackgroundMode.h"
#include "core/Notifier.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace glimra {

namespace {

constexpr int maxRecognizedHeight = 3000;
constexpr int maxRecognizedWidth = 6000;
constexpr int previewLimit = 120;
constexpr int previewCut = 107;
constexpr double noticeSeconds = 5.0;

// The result comes back on the recogniser's thread; everything after it runs on the main one.
void deliver(const QString& text) {
    DispatchQueue::main().async([text] { AppLogic::shared().handleRecognizedText(text); });
}

} // namespace

QString AppLogic::removeLineBreaks(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\n+"));
    QString out = text;
    return out.replace(breaks, QStringLiteral(" "));
}

QString AppLogic::recognizedTextPreview(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line.size() > previewLimit) return line.left(previewCut) + QStringLiteral("...");
    return line;
}

void AppLogic::instantOCR(const QString& method) {
    if (!hasRecordingPermission(
            QStringLiteral("Glimra needs the screen recording permission to perform OCR")))
        return;
    // Turned away while another capture waits on the user: that is no cancelled selection.
    if (Capturer::turnsAway()) return;
    timerStart(QStringLiteral("OCR"));
    // The remembered area of "capture the last area again" stays as it was.
    const QImage image = Capturer::interactive(WindowBackgroundMode::solid, false, false, true);
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("instantOCR(method:)"),
                                 QStringLiteral("Failed to get screenshot image"));
        Notifier::shared().notify(
            QStringLiteral("You didn't select the area"),
            QStringLiteral(
                "Activate the feature once again, and select the area containing the text or QR code."));
        return;
    }
    Telemetry::shared().setPreset(QStringLiteral("ocr"), {{QStringLiteral("method"), method}});
    Ocr::ocr(image, Capturer::dpr(), deliver);
}

void AppLogic::recognizeText() {
    timerStart(QStringLiteral("OCR"));
    const std::optional<QImage> image = selectedImageHook ? selectedImageHook() : std::nullopt;
    if (!image || image->isNull()) return;
    hideMainWindow();
    if (image->height() > maxRecognizedHeight || image->width() > maxRecognizedWidth) {
        Notifier::alert(QStringLiteral("Area is too large"),
                        QStringLiteral("Select a smaller area and try again"));
        Telemetry::shared().event(QStringLiteral("alert"),
                                  {{QStringLiteral("message"), QStringLiteral("OCR: Area is too large")}});
        return;
    }
    const double dpr = Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0;
    // Each request gets its own serial queue, deleted on the main thread once the text is
    // handed over (deleting waits for the queue to go idle, so never from its own block).
    auto* queue = new DispatchQueue(QStringLiteral("QueueIdentification"));
    queue->async([queue, picture = *image, dpr] {
        Ocr::ocr(picture, dpr, [queue](const QString& text) {
            DispatchQueue::main().async([queue, text] {
                delete queue;
                AppLogic::shared().handleRecognizedText(text);
            });
        });
    });
}

void AppLogic::handleRecognizedText(const QString& text) {
    Telemetry::shared().event(QStringLiteral("ocr"),
                              {{QStringLiteral("timer"), timerString(QStringLiteral("OCR"))},
                               {QStringLiteral("length"), int(text.size())}});
    if (text.trimmed().isEmpty()) {
        Notifier::shared().warn(QStringLiteral("No text detected"),
                                QStringLiteral("Selected area seems to be empty"));
        return;
    }
    lastOCROriginal = text;
    if (Settings::shared().ocrRemoveBreaks())
        copyRecognizedText(removeLineBreaks(text), false);
    else
        copyRecognizedText(text, true);
}

void AppLogic::copyRecognizedText(const QString& text, bool withBreaks) {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(text);
    // The buttons read the latest text when clicked, so an older notice's button still works.
    if (withBreaks) {
        Notifier::shared().notify(QStringLiteral("Text copied to the clipboard"), recognizedTextPreview(text),
                                  std::nullopt, QStringLiteral("Cut Breaks"), noticeSeconds,
                                  [this] { copyRecognizedText(removeLineBreaks(lastOCROriginal), false); });
    } else {
        Notifier::shared().notify(QStringLiteral("Text without line breaks copied"),
                                  recognizedTextPreview(text), std::nullopt, QStringLiteral("Add Breaks"),
                                  noticeSeconds, [this] { copyRecognizedText(lastOCROriginal, true); });
    }
}

} // namespace glimra
