#pragma once

#include <QImage>
#include <QStringList>

namespace glimra {

// QR-code reading over ZXing-cpp.
class QrDetector {
public:
    // The messages of every QR code found, in the reader's order; empty when there is none. Codes
    // drawn light on dark are looked for when no dark-on-light one is found.
    // When the reader fails, `error` (if given) receives its reason and the list is empty.
    static QStringList detect(const QImage& image, QString* error = nullptr);
};

} // namespace glimra
