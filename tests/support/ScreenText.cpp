/*
 * Reads the text in part of a picture twice, from two preparations, and gives the boxes in the
 * whole picture's coordinates. linesIn returns both readings one after the other, so a line
 * recognised both times appears twice; joined and lineWith work on that list as it is.
 */
#include "support/ScreenText.h"

#include "core/Ocr.h"
#include "platform/TextRecognizer.h"

#include <QStringList>

namespace glimra::test {

std::vector<Line> linesIn(const QImage& shown, const QRect& area) {
    std::vector<Line> found;
    const OcrPrepared prepared = Ocr::prepare(shown.copy(area));
    if (const auto lines = TextRecognizer::recognize(prepared.image, QStringLiteral("eng")))
        for (const RecognizedLine& line : *lines) {
            const QRectF r(line.box);
            // With scale 2, offset (4, 4) and an area at (100, 50), a box at (20, 10) goes to (14,
            // 9) and then to (114, 59).
            const QRectF back(r.x() / prepared.scale + prepared.offset.x(),
                              r.y() / prepared.scale + prepared.offset.y(), r.width() / prepared.scale,
                              r.height() / prepared.scale);
            found.push_back({line.text, back.toRect().translated(area.topLeft())});
        }
    constexpr int scale = 3;
    QImage part = shown.copy(area).convertToFormat(QImage::Format_Grayscale8);
    part = part.scaled(part.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (const auto lines = TextRecognizer::recognize(part, QStringLiteral("eng")))
        for (const RecognizedLine& line : *lines) {
            const QRect& r = line.box;
            found.push_back(
                {line.text, QRect(r.x() / scale, r.y() / scale, r.width() / scale, r.height() / scale)
                                .translated(area.topLeft())});
        }
    return found;
}

QString joined(const std::vector<Line>& lines) {
    QStringList texts;
    for (const Line& l : lines)
        texts << l.text;
    return texts.join(QStringLiteral(" / "));
}

// The result points into lines, so it holds only while that vector lives unchanged.
const Line* lineWith(const std::vector<Line>& lines, const QString& word) {
    for (const Line& l : lines)
        if (l.text.contains(word, Qt::CaseInsensitive)) return &l;
    return nullptr;
}

} // namespace glimra::test
