#pragma once
// A real xterm showing numbered lines ("Line number 1" ...), and a reader of those lines in a
// capture by their images: the digits' glyphs are learned from the terminal's own first page.

#include "capture/X11Fixtures.h"
#include "platform/ScreenGrabber.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace glimra::test {

class TerminalWindow {
public:
    static constexpr int columns = 60, rows = 40, border = 2;
    // "Line number " is twelve cells; the digits follow.
    static constexpr int digitsColumn = 12;

    // `fontArgs` empty: xterm's own default font.
    TerminalWindow(int lines, const QStringList& fontArgs) : lines(lines) {
        QStringList args = {"-sl", "2000", "-geometry", QStringLiteral("%1x%2+60+40").arg(columns).arg(rows)};
        args += fontArgs;
        args +=
            {"-title", title(),
             "-e",     "sh",
             "-c",     QStringLiteral("seq 1 %1 | sed 's/^/Line number /'; exec sleep 100000").arg(lines)};
        process.start(QStringLiteral("xterm"), args);
        started = process.waitForStarted(5000) && findWindow();
    }
    ~TerminalWindow() {
        process.kill();
        process.waitForFinished(3000);
    }

    // The text area in root pixels, and the size of one character cell.
    QRect text;
    QSize cell;
    bool started = false;
    const int lines;

    QPoint centre() const { return text.center(); }

    // Wheel clicks over the text; button 4 scrolls back, 5 forward.
    void wheel(int button, int clicks) const {
        xdo({"mousemove", QString::number(centre().x()), QString::number(centre().y())});
        xdo({"click", "--repeat", QString::number(clicks), "--delay", "5", QString::number(button)});
    }

    // Scrolls back to the first line and waits until it shows at the top, still.
    bool toTop() {
        wheel(4, lines);
        QImage previous;
        return waitFor(
            [&] {
                const QImage now = ScreenGrabber::shared().grab(text);
                const bool still = !now.isNull() && now == previous;
                previous = now;
                return still && learnDigits(now);
            },
            10000);
    }

    // The numbers of the whole lines a capture shows, from its top, read cell by cell. `at` is
    // where the capture's top-left corner lies in the text area; the capture must hold the
    // digits' cells. A row of cells that is not a whole line of this terminal reads as -1.
    std::vector<int> readLines(const QImage& capture, QPoint at = {}) const {
        std::vector<int> numbers;
        const QImage img = capture.convertToFormat(QImage::Format_RGB32);
        const int ch = cell.height(), cw = cell.width();
        const int y0 = ((ch - at.y() % ch) % ch + ch) % ch, x0 = ((cw - at.x() % cw) % cw + cw) % cw;
        const int firstColumn = (at.x() + x0) / cw;
        const int lastColumn = std::min(columns, firstColumn + (img.width() - x0) / cw);
        for (int y = y0; y + ch <= img.height(); y += ch)
            numbers.push_back(readLine(img, y, x0, firstColumn, lastColumn));
        return numbers;
    }

    // The same for a capture whose corner lies within a few pixels of `near` (an area dragged in
    // the screenshot tool): the reading with the most whole lines.
    std::vector<int> readLinesNear(const QImage& capture, QPoint near) const {
        std::vector<int> best;
        qsizetype bestLines = -1;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const std::vector<int> reading = readLines(capture, near + QPoint(dx, dy));
                const qsizetype lines =
                    std::count_if(reading.begin(), reading.end(), [](int n) { return n > 0; });
                if (lines > bestLines) {
                    bestLines = lines;
                    best = reading;
                }
            }
        return best;
    }

    // The first line shown at the top once the terminal is scrolled to its end: the cursor's
    // empty line is the last row.
    int topLineAtEnd() const { return lines + 2 - rows; }

private:
    static QString title() { return QStringLiteral("Glimra test terminal"); }

    bool findWindow() {
        QByteArray out;
        if (!waitFor(
                [&] {
                    return run(QStringLiteral("xdotool"), {"search", "--name", "^" + title() + "$"}, &out) ==
                               0 &&
                           !out.trimmed().isEmpty();
                },
                10000))
            return false;
        const QString id = QString::fromLatin1(out.trimmed().split('\n').first());
        QByteArray info;
        // Mapped and placed by the window manager once xwininfo reports it viewable, and at rest:
        // a window manager may reparent it and then move it a pixel more for its frame, and a
        // grid of cells one pixel off cuts glyphs that reach their cell's edge.
        QByteArray previous;
        QElapsedTimer still;
        if (!waitFor(
                [&] {
                    if (run(QStringLiteral("xwininfo"), {"-id", id}, &info) != 0 || !info.contains("IsViewable"))
                        return false;
                    if (info != previous) {
                        previous = info;
                        still.start();
                        return false;
                    }
                    return still.elapsed() >= 200;
                },
                10000))
            return false;
        auto field = [&](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(QString::fromLatin1(info)).captured(1).toInt();
        };
        const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                           field("Height"));
        cell = QSize((client.width() - 2 * border) / columns, (client.height() - 2 * border) / rows);
        text = QRect(client.topLeft() + QPoint(border, border),
                     QSize(cell.width() * columns, cell.height() * rows));
        return !cell.isEmpty();
    }

    // The pixels of the cell whose top-left corner is at (x, y).
    QByteArray cellKey(const QImage& img, int x, int y) const {
        QCryptographicHash h(QCryptographicHash::Md5);
        for (int r = 0; r < cell.height(); ++r)
            h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y + r)) + 4 * x,
                                     4 * cell.width()));
        return h.result();
    }

    // The glyphs of "1" to "9" from lines 1 to 9, of "0" from line 10, the prefix from line 1 and
    // a blank cell from the end of it. Each digit must look the same as the last digit of lines
    // 11 to 20: a cell caught while the terminal was still drawing is not learned.
    bool learnDigits(const QImage& page) {
        const QImage img = page.convertToFormat(QImage::Format_RGB32);
        if (img.height() < 20 * cell.height()) return false;
        glyphs.clear();
        const int cw = cell.width(), ch = cell.height();
        for (int n = 1; n <= 9; ++n) {
            const QByteArray key = cellKey(img, digitsColumn * cw, (n - 1) * ch);
            if (key != cellKey(img, (digitsColumn + 1) * cw, (n + 9) * ch)) return false;
            glyphs.insert(key, n);
        }
        const QByteArray zero = cellKey(img, (digitsColumn + 1) * cw, 9 * ch);
        if (zero != cellKey(img, (digitsColumn + 1) * cw, 19 * ch)) return false;
        glyphs.insert(zero, 0);
        prefix.clear();
        for (int c = 0; c < digitsColumn; ++c)
            prefix.push_back(cellKey(img, c * cw, 0));
        blank = cellKey(img, (columns - 1) * cw, 0);
        // Ten glyphs, none of them blank: the first page is really the first lines.
        return glyphs.size() == 10 && !glyphs.contains(blank) && prefix.front() != blank;
    }

    // Columns from `firstColumn` to before `lastColumn`, the first of them at `x0`.
    int readLine(const QImage& img, int y, int x0, int firstColumn, int lastColumn) const {
        if (firstColumn > digitsColumn || lastColumn <= digitsColumn + 2) return -1;
        auto key = [&](int column) { return cellKey(img, x0 + (column - firstColumn) * cell.width(), y); };
        for (int c = firstColumn; c < digitsColumn; ++c)
            if (key(c) != prefix[size_t(c)]) return -1;
        int number = 0, digits = 0;
        for (int c = digitsColumn; c < lastColumn; ++c) {
            const QByteArray k = key(c);
            if (k == blank) break;
            if (!glyphs.contains(k)) return -1;
            number = number * 10 + glyphs.value(k);
            ++digits;
        }
        for (int c = digitsColumn + digits; c < lastColumn; ++c)
            if (key(c) != blank) return -1;
        return digits > 0 ? number : -1;
    }

    QProcess process;
    QMap<QByteArray, int> glyphs;
    std::vector<QByteArray> prefix;
    QByteArray blank;
};

} // namespace glimra::test
