// The cost of each object to a running glimra, timed from outside as a user feels it: a 3840 x
// 2160 screenshot handed to the editor, rectangles drawn on it with the R tool by XTest drags,
// and at 50, 200, 500 and 1,000 of them one undo (Ctrl+Z) and one redo (Ctrl+Shift+Z) timed from
// the key press, and a new rectangle from the release of its drag, to the canvas settled (the
// editor's last repaint gone to the screen, from GLIMRA_ROAD_TRACE, with nothing repainted for
// 150 ms after it). The editor is made as large as the screen and zoomed to fit.
// Targets: a step and a new object under 20 ms at 500 objects and under 35 ms at 1,000; the
// resident memory each object adds ("KBperObject", over the objects drawn since the count
// before) flat, under 50 KB, up to 1,000.
// Needs an X display with a window manager: bench/editor-objects.sh makes one.
#include "core/Settings.h"
#include "platform/ScreenGrabber.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

using namespace glimra;

namespace {

const QColor shotColour(205, 215, 230);

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

QString tracePath() {
    return home().path() + QStringLiteral("/editor-trace.log");
}

// The clock of glimra's trace lines, in microseconds.
qint64 nowUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The editor's repaints as they reach the screen, from glimra's trace, read as they come.
class Paints {
public:
    // The times of the repaints written since the last call.
    std::vector<qint64> fresh() {
        std::vector<qint64> out;
        QFile f(tracePath());
        if (!f.open(QIODevice::ReadOnly) || f.size() <= offset) return out;
        f.seek(offset);
        const QByteArray bytes = f.readAll();
        const qsizetype end = bytes.lastIndexOf('\n') + 1; // whole lines only
        offset += end;
        for (const QByteArray& line : bytes.left(end).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && parts[0] == "flushed") out.push_back(parts[1].toLongLong());
        }
        return out;
    }
    // Milliseconds from `t0` to the last repaint after it once nothing is repainted for
    // `quietMs`; none when nothing is repainted within `ms`.
    std::optional<double> settledAfter(qint64 t0, int quietMs = 150, int ms = 5000) {
        qint64 last = -1;
        QElapsedTimer guard, quiet;
        guard.start();
        quiet.start();
        while (guard.elapsed() < ms) {
            for (qint64 t : fresh())
                if (t >= t0) {
                    last = std::max(last, t);
                    quiet.restart();
                }
            if (last >= 0 && quiet.elapsed() >= quietMs) return double(last - t0) / 1000.0;
            QThread::usleep(500);
        }
        return std::nullopt;
    }

private:
    qint64 offset = 0;
};

// Keys and the pointer through XTest on the bench's own X connection.
class Input {
public:
    Input() {
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn)) return;
        symbols = xcb_key_symbols_alloc(conn);
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Input() {
        if (symbols) xcb_key_symbols_free(symbols);
        xcb_disconnect(conn);
    }
    // The key with the modifiers held; returns when the last key went down.
    qint64 key(xcb_keysym_t sym, const std::vector<xcb_keysym_t>& held = {}) {
        for (xcb_keysym_t m : held)
            send(XCB_KEY_PRESS, code(m));
        sync();
        const qint64 t0 = nowUs();
        send(XCB_KEY_PRESS, code(sym));
        send(XCB_KEY_RELEASE, code(sym));
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            send(XCB_KEY_RELEASE, code(*it));
        sync();
        return t0;
    }
    void move(QPoint p) {
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(p.x()),
                            int16_t(p.y()), 0);
        sync();
    }
    void button(bool down) {
        send(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1);
        sync();
    }
    // A press, a drag in a few steps a few milliseconds apart, and the release; returns the
    // moment of the release.
    qint64 drag(QPoint from, QPoint to) {
        move(from);
        button(true);
        for (int i = 1; i <= 4; ++i) {
            QThread::msleep(4);
            move(from + (to - from) * i / 4);
        }
        const qint64 t0 = nowUs();
        button(false);
        return t0;
    }

private:
    xcb_keycode_t code(xcb_keysym_t sym) {
        xcb_keycode_t* codes = symbols ? xcb_key_symbols_get_keycode(symbols, sym) : nullptr;
        const xcb_keycode_t c = codes ? codes[0] : 0;
        free(codes);
        return c;
    }
    void send(uint8_t type, xcb_keycode_t detail) {
        xcb_test_fake_input(conn, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void sync() { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

    xcb_connection_t* conn = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
    xcb_window_t root = 0;
};

qint64 residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The box of the screen's pixels of the screenshot's colour.
QRect shotOnScreen() {
    ScreenGrabber& g = ScreenGrabber::shared();
    const QImage screen = g.grab(g.rootRect());
    int x0 = screen.width(), y0 = screen.height(), x1 = -1, y1 = -1;
    const QRgb want = shotColour.rgb();
    for (int y = 0; y < screen.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if ((row[x] & 0xFFFFFF) == (want & 0xFFFFFF)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// A running glimra with the screenshot open in its editor, and the rectangles drawn on it.
class Editor {
public:
    static Editor& shared() {
        static Editor e;
        return e;
    }
    bool ok = false;
    QString why;
    int objects = 0;
    qint64 kbBefore = 0; // resident memory with the screenshot open and nothing drawn
    int countBefore = 0; // objects drawn at the last reading of the memory
    qint64 kbAtCount = 0;
    Input input;
    Paints paints;

    qint64 pid() const { return process.processId(); }

    // Draws rectangles until there are `n`, each in its own cell of a grid over the image.
    bool drawUpTo(int n) {
        while (objects < n) {
            const qint64 t0 = drawOne();
            if (!paints.settledAfter(t0, 30)) return false;
        }
        return true;
    }
    // Draws the next rectangle with the R tool (a step put back disarms the tool); returns the
    // moment its drag was released.
    qint64 drawOne() {
        input.key(XK_r);
        const int i = objects++;
        // 42 x 25 cells, room for the few drawn past 1,000, below the option bar that floats
        // over the top of the canvas.
        const int cols = 42, rows = 25;
        const QRect area = box.adjusted(0, 80, 0, 0);
        const double w = double(area.width()) / cols, h = double(area.height()) / rows;
        const QPoint cell = area.topLeft() + QPoint(int((i % cols) * w), int((i / cols % rows) * h));
        // Clear of the handles of the rectangle drawn before, which are still shown.
        return input.drag(cell + QPoint(int(w * 0.3), int(h * 0.3)),
                          cell + QPoint(int(w * 0.65), int(h * 0.65)));
    }

    ~Editor() {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(3000);
    }

private:
    Editor() {
        Settings& s = Settings::shared();
        s.setShowIntro(0);
        s.setEverVisitedHotkeys(true);
        UserDefaults::standard().synchronize();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIMRA_ROAD_TRACE"), tracePath());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        const QString glimra = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/glimra");
        // GLIMRA_BENCH_WRAP runs it under a profiler ("perf record -g -o FILE", "heaptrack").
        QStringList wrap =
            qEnvironmentVariable("GLIMRA_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (wrap.isEmpty())
            process.start(glimra, {});
        else
            process.start(wrap.takeFirst(), wrap << glimra);
        QByteArray log;
        QElapsedTimer t;
        t.start();
        while (!log.contains("NOTE: Glimra is ready") && t.elapsed() < 30000) {
            process.waitForReadyRead(50);
            log += process.readAllStandardError();
        }
        if (!log.contains("NOTE: Glimra is ready")) {
            why = QStringLiteral("glimra did not start");
            return;
        }
        QImage shot(3840, 2160, QImage::Format_RGB32);
        shot.fill(shotColour);
        const QString path = home().path() + QStringLiteral("/shot.png");
        QImageWriter writer(path, "png");
        writer.setCompression(1);
        writer.write(shot);
        QProcess::execute(glimra, {path});
        // The editor made as large as the screen (the most canvas to paint), then its image
        // found: shown whole once its box holds still at the image's shape.
        t.restart();
        std::optional<WindowInfo> editor;
        while (!editor && t.elapsed() < 10000) {
            QThread::msleep(100);
            for (const WindowInfo& w : WindowList::shared().windows(true))
                if (w.name == QLatin1String("Glimra") && w.bounds && w.bounds->width() > 400) editor = w;
        }
        if (!editor) {
            why = QStringLiteral("the editor was not shown");
            return;
        }
        const QRect screen = ScreenGrabber::shared().rootRect();
        const QString id = QString::number(editor->number);
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowmove"), id, QStringLiteral("0"), QStringLiteral("0")});
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowsize"), id, QString::number(screen.width() - 40),
                           QString::number(screen.height() - 80)});
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        // Zoomed to fit the larger window (Shift+1), asked again while the window is still
        // being made active; shown whole once the image's box holds still at its shape.
        QRect last;
        for (int attempt = 0; attempt < 10 && last.width() <= 1000; ++attempt) {
            QThread::msleep(300);
            input.key(XK_1, {XK_Shift_L});
            t.restart();
            while (t.elapsed() < 1500) {
                QThread::msleep(200);
                process.readAllStandardError();
                const QRect now = shotOnScreen();
                const bool shaped =
                    now.width() > 1000 && std::abs(now.width() * 9 - now.height() * 16) < now.width();
                if (shaped && now == last) break;
                last = now;
            }
        }
        if (last.width() <= 1000) {
            why = QStringLiteral("the screenshot is not shown large");
            return;
        }
        box = last;
        QThread::msleep(300);
        paints.fresh();
        kbBefore = kbAtCount = residentKb(pid());
        ok = true;
    }

    QProcess process;
    QRect box;
};

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_EditorObjects(benchmark::State& state) {
    Editor& e = Editor::shared();
    if (!e.ok) {
        state.SkipWithError(e.why.toStdString().c_str());
        return;
    }
    const int n = int(state.range(0));
    if (!e.drawUpTo(n)) {
        state.SkipWithError("a rectangle was not painted");
        return;
    }
    QThread::msleep(500);
    const qint64 kb = residentKb(e.pid());
    const double kbPerObject = double(kb - e.kbAtCount) / double(n - e.countBefore);
    e.kbAtCount = kb;
    e.countBefore = n;
    std::vector<double> undos, redos, fresh;
    bool back = true;
    for (auto _ : state) {
        const qint64 t0 =
            back ? e.input.key(XK_z, {XK_Control_L}) : e.input.key(XK_z, {XK_Control_L, XK_Shift_L});
        const std::optional<double> ms = e.paints.settledAfter(t0);
        if (!ms) {
            state.SkipWithError("the step was not painted");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
        (back ? undos : redos).push_back(*ms);
        back = !back;
    }
    if (!back) {
        // The history ends on a redo: the last rectangle is there again.
        e.input.key(XK_z, {XK_Control_L, XK_Shift_L});
        e.paints.settledAfter(nowUs() - 1000);
    }
    // New rectangles at this count; they count towards the next one.
    for (int i = 0; i < 5; ++i) {
        const qint64 t0 = e.drawOne();
        if (const std::optional<double> ms = e.paints.settledAfter(t0)) fresh.push_back(*ms);
    }
    state.counters["objects"] = n;
    state.counters["undoMs"] = median(undos);
    state.counters["redoMs"] = median(redos);
    state.counters["newObjectMs"] = median(fresh);
    state.counters["undoMsMean"] = mean(undos);
    state.counters["KBperObject"] = kbPerObject;
    state.counters["residentMB"] = double(kb) / 1024.0;
}
BENCHMARK(BM_EditorObjects)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // A private home for the glimra under test, its settings written before it starts.
    const QString h = home().path();
    for (const char* sub : {"config", "data", "runtime", "cache"})
        QDir().mkpath(h + QLatin1Char('/') + sub);
    QFile::setPermissions(h + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (h + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (h + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", (h + QStringLiteral("/cache")).toUtf8());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
