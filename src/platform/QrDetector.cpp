#include "platform/QrDetector.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <exception>

namespace glimra {

QStringList QrDetector::detect(const QImage& image, QString* error) {
    QStringList messages;
    if (image.isNull() || image.width() < 1 || image.height() < 1) return messages;
    // ZXing reads luminance; an 8-bit grey copy is the cheapest form for it.
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    try {
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        hints.setTryRotate(true);
        const auto read = [&] {
            const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                        ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
            for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
                if (!result.isValid()) continue;
                messages.append(QString::fromStdString(result.text()));
            }
        };
        read();
        // The reader only knows dark modules on a light ground; a code drawn light on dark (a dark
        // theme's) reads once the image is inverted.
        if (messages.isEmpty()) {
            grey.invertPixels();
            read();
        }
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return {};
    }
    return messages;
}

} // namespace glimra
