/*
 * Drives a running glimra from outside with xdotool, xwininfo and screen grabs, so a test sees
 * what the X server shows. The constructor writes the settings and starts the process; after that
 * each query asks for the windows anew through windows(), and no window is remembered between
 * calls. editor() picks from that list, grabEditor() and type() build on editor(), and settle()
 * repeats the grab until the picture stops changing.
 */
#include "support/EditorProcess.h"

#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/TestUtil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <vector>

namespace glimra::test {

namespace {

// Gives -1, with `out` left untouched, when the program can't be started or runs past 10 seconds,
// so a caller that needs the output can test for 0 alone.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitCode();
}

} // namespace

EditorProcess::EditorProcess(bool introOff, const QString& workingDir) {
    if (introOff) {
        Settings::shared().setEverVisitedHotkeys(true);
        Settings::shared().setShowIntro(0);
    }
    // Written out before the start, because the child reads its settings from disk.
    UserDefaults::standard().synchronize();
    glimra = std::make_unique<GlimraProcess>(QStringList(), workingDir);
    // A failed start skips the ten-second wait for the ready line.
    isReady = glimra->started && glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000);
}

void EditorProcess::hand(const QString& argument) {
    GlimraProcess second({argument});
    // A second copy still running after 5 seconds is ended by its destructor when this function
    // returns.
    second.finished(5000);
}

bool EditorProcess::sawTimes(const QString& text, int nth, int ms) {
    // Counts over the whole log since the start, not from this call: to wait for a repeat of a
    // line already seen once, pass 2.
    return waitFor([&] { return glimra->log.count(text) >= nth; }, ms);
}

std::vector<EditorProcess::Window> EditorProcess::windows() const {
    QByteArray out;
    const QString pid = QString::number(glimra->process.processId());
    if (run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", pid}, &out) != 0) return {};
    std::vector<Window> found;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const quint32 id = line.trimmed().toUInt(&ok);
        // The piece after the last newline is empty and fails to parse, so it drops out here.
        if (!ok) continue;
        QByteArray info;
        // A window can close between the two programs; it is then left out and the rest still
        // count.
        if (run(QStringLiteral("xwininfo"), {"-id", QString::number(id)}, &info) != 0) continue;
        const QString text = QString::fromUtf8(info);
        if (!text.contains(QLatin1String("Map State: IsViewable"))) continue;
        auto field = [&](const char* name) {
            // The sign matters for windows partly off the screen: "Absolute upper-left X:  -20"
            // gives -20. A field that isn't found gives 0.
            const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(text).captured(1).toInt();
        };
        const QRect r(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                      field("Height"));
        const QString name =
            QRegularExpression(QStringLiteral("Window id: \\S+ \"([^\"]*)\"")).match(text).captured(1);
        found.push_back({id, r, name});
    }
    return found;
}

std::optional<EditorProcess::Window> EditorProcess::editor() const {
    std::optional<Window> best;
    // Compares areas, and on a tie the first one listed stays.
    for (const Window& w : windows())
        if (!best || w.client.width() * w.client.height() > best->client.width() * best->client.height())
            best = w;
    if (best && best->client.width() < 200) return std::nullopt;
    return best;
}

QImage EditorProcess::grabEditor() {
    const std::optional<Window> w = editor();
    if (!w) return {};
    return grabber.grab(w->client);
}

bool EditorProcess::settle(QImage& shown, int ms) {
    // The same picture for a fifth of a second: on a loaded machine two quick grabs can fall
    // between two frames of a fade.
    QImage before;
    QElapsedTimer same;
    return waitFor(
        [&] {
            // `shown` is both the result and the memory between rounds, so after a timeout it
            // holds the last grab, null if there was no editor.
            before = shown;
            shown = grabEditor();
            if (shown.isNull() || shown != before) {
                same.invalidate();
                return false;
            }
            // The clock starts at the first grab equal to the one before it. Equal grabs at 0, 100
            // and 210 ms succeed, while a change at 150 ms stops the clock and the full 200 ms
            // must pass again.
            if (!same.isValid()) same.start();
            return same.elapsed() >= 200;
        },
        ms);
}

void EditorProcess::type(const QString& keys) {
    if (const std::optional<Window> w = editor()) typeInto(*w, keys);
}

void EditorProcess::typeInto(const Window& window, const QString& keys) {
    // XTest keys go to whichever window has the focus, so --sync waits for the activation before
    // any key is sent.
    run(QStringLiteral("xdotool"), {"windowactivate", "--sync", QString::number(window.id)});
    run(QStringLiteral("xdotool"), {"key", "--clearmodifiers", keys});
}

std::optional<EditorProcess::Window> EditorProcess::windowNamed(const QString& name) const {
    for (const Window& w : windows())
        if (w.name == name) return w;
    return std::nullopt;
}

QString EditorProcess::windowList() const {
    QString list;
    for (const Window& w : windows())
        list += QStringLiteral("\n\"%1\" %2x%3").arg(w.name).arg(w.client.width()).arg(w.client.height());
    return list;
}

// Each channel is compared by itself and alpha is ignored: with tolerance 3, a red of 100 matches
// 103 but not 104.
bool EditorProcess::near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Flood fill over pixels that touch by an edge; diagonal neighbours belong to separate patches.
// The mask holds 0 for another colour, 1 for a match not yet visited and 2 for one already taken.
// Without a match the box is null.
QRect EditorProcess::patchOf(const QImage& image, QColor colour, int tolerance) {
    const int w = image.width(), h = image.height();
    std::vector<char> mask(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[size_t(y) * w + x] = near(image.pixelColor(x, y), colour, tolerance);
    QRect best;
    qint64 bestCount = 0;
    std::vector<QPoint> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (mask[size_t(y) * w + x] != 1) continue;
            QRect box;
            qint64 count = 0;
            mask[size_t(y) * w + x] = 2;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                box |= QRect(p, QSize(1, 1));
                ++count;
                const QPoint next[] = {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1),
                                       p - QPoint(0, 1)};
                for (const QPoint& n : next) {
                    if (n.x() < 0 || n.y() < 0 || n.x() >= w || n.y() >= h ||
                        mask[size_t(n.y()) * w + n.x()] != 1)
                        continue;
                    // Marked when pushed, not when popped, so a pixel reached from two neighbours
                    // is counted once.
                    mask[size_t(n.y()) * w + n.x()] = 2;
                    stack.push_back(n);
                }
            }
            // Size means pixels, not the box: a one-pixel outline of 10x10 has 36 and loses to a
            // solid 7x7 with 49.
            if (count > bestCount) {
                bestCount = count;
                best = box;
            }
        }
    return best;
}

} // namespace glimra::test
