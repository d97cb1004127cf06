// The capture road timed from outside, as a user feels it: a running glimra, a key press sent
// through XTest, and the clock stopped when the editor window is mapped or the PNG appears in
// the screenshot folder. Peers: scrot (and flameshot when installed), from their start to
// their file. Needs an X display with a window manager (bench/road-peers.sh makes one).
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "support/TextScenes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

using namespace glimra;

namespace {

// The bench programs live in build/bench, glimra in build/src.
QString buildDir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/..");
}

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

QString folder() {
    const QString f = home().path() + QStringLiteral("/Screenshots");
    QDir().mkpath(f);
    return f;
}

void clearFolder() {
    QDir dir(folder());
    for (const QString& f : dir.entryList(QDir::Files))
        dir.remove(f);
}

bool fileAppeared(const QString& dirPath) {
    return !QDir(dirPath).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty();
}

QString tracePath() {
    return home().path() + QStringLiteral("/road-trace.log");
}

void clearTrace() {
    QFile(tracePath()).resize(0);
}

// One step as glimra traced it: when (ms after the press), on which thread, and that thread's
// time on a core and time runnable but waiting for a core so far (ms; negative when unknown).
struct Mark {
    double ms = 0;
    long thread = 0;
    double runMs = -1, waitMs = -1;
};

// The steps glimra wrote since the press at t0: the first line of each step.
QMap<QString, Mark> tracedMarks(std::chrono::steady_clock::time_point t0) {
    QMap<QString, Mark> marks;
    QFile f(tracePath());
    if (!f.open(QIODevice::ReadOnly)) return marks;
    const qint64 pressUs =
        std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count();
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2) continue;
        const QString step = QString::fromLatin1(parts[0]);
        Mark m;
        m.ms = double(parts[1].toLongLong() - pressUs) / 1000.0;
        if (parts.size() >= 5) {
            m.thread = parts[2].toLong();
            const qint64 run = parts[3].toLongLong(), wait = parts[4].toLongLong();
            if (run >= 0 && wait >= 0) {
                m.runMs = double(run) / 1000.0;
                m.waitMs = double(wait) / 1000.0;
            }
        }
        if (m.ms >= 0 && !marks.contains(step)) marks.insert(step, m);
    }
    return marks;
}

QMap<QString, double> tracedSteps(std::chrono::steady_clock::time_point t0) {
    QMap<QString, double> steps;
    const QMap<QString, Mark> marks = tracedMarks(t0);
    for (auto it = marks.begin(); it != marks.end(); ++it)
        steps.insert(it.key(), it.value().ms);
    return steps;
}

// Means over the iterations of one benchmark: the whole road and each step; kept for the
// summary at the end, where the ratios to the peer are printed.
struct RoadFigures {
    double totalMs = 0;
    int runs = 0;
    QMap<QString, double> stepMs;
    QMap<QString, int> stepRuns;
    void add(double total, const QMap<QString, double>& steps) {
        totalMs += total;
        ++runs;
        for (auto it = steps.begin(); it != steps.end(); ++it) {
            stepMs[it.key()] += it.value();
            ++stepRuns[it.key()];
        }
    }
    double mean() const { return runs ? totalMs / runs : 0; }
    double step(const QString& name) const {
        return stepRuns.value(name) ? stepMs.value(name) / stepRuns.value(name) : -1;
    }
};

QMap<QString, RoadFigures>& figures() {
    static QMap<QString, RoadFigures> all;
    return all;
}

// The steps of a save and of the editor, in road order, as counters (ms after the press).
const std::vector<const char*> saveSteps = {"key",   "grab",   "copy",   "loaded", "after",
                                            "final", "saving", "encode", "linked"};
const std::vector<const char*> editorSteps = {"key",   "grab", "copy",   "loaded",
                                              "after", "show", "mapped", "painted"};

void reportSteps(benchmark::State& state, const RoadFigures& f, bool editor) {
    for (const char* step : editor ? editorSteps : saveSteps) {
        const double ms = f.step(QString::fromLatin1(step));
        if (ms >= 0) state.counters[step] = ms;
    }
}

// glimra with settings that either save each capture without the editor or open the editor.
class Running {
public:
    explicit Running(bool editor) {
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(folder());
        s.setAfterGrabSave(!editor);
        s.setAfterGrabShow(editor);
        s.setAreaCaptureMode(QStringLiteral("editor"));
        // A user who has set glimra up: it starts in the tray, with no greeting window that
        // would be taken for the editor (and be repainted by each capture).
        s.setShowIntro(0);
        s.defaults().setBool(QStringLiteral("everVisitedHotkeys"), true);
        UserDefaults::standard().synchronize();
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIMRA_ROAD_TRACE"), tracePath());
        process.setProcessEnvironment(env);
        process.start(buildDir() + QStringLiteral("/src/glimra"), {});
        QElapsedTimer t;
        t.start();
        while (!log.contains("NOTE: Glimra is ready") && t.elapsed() < 10000) {
            process.waitForReadyRead(50);
            log += process.readAllStandardError();
        }
        ok = log.contains("NOTE: Glimra is ready");
        QThread::msleep(300); // settle: the first paint and the key grabs
    }
    ~Running() {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(3000);
    }
    QProcess process;
    QByteArray log;
    bool ok = false;
};

// Key presses through XTest on the bench's own X connection. The clock starts when the last key
// of the shortcut goes down, as a user's press would reach the server; starting xdotool for each
// press would add some 15 ms of process start to every program measured.
class Keyboard {
public:
    Keyboard() {
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn)) return;
        symbols = xcb_key_symbols_alloc(conn);
    }
    ~Keyboard() {
        if (symbols) xcb_key_symbols_free(symbols);
        xcb_disconnect(conn);
    }
    // Shift+Ctrl+digit; returns the moment the digit went down.
    std::chrono::steady_clock::time_point press(char digit) {
        return press({XK_Shift_L, XK_Control_L}, xcb_keysym_t(digit));
    }
    // The modifiers held, then the key; returns the moment the key went down.
    std::chrono::steady_clock::time_point press(std::initializer_list<xcb_keysym_t> modifiers,
                                                xcb_keysym_t key) {
        std::vector<xcb_keycode_t> held;
        for (const xcb_keysym_t m : modifiers)
            held.push_back(code(m));
        const xcb_keycode_t last = code(key);
        for (const xcb_keycode_t m : held)
            send(XCB_KEY_PRESS, m);
        sync();
        const auto t0 = std::chrono::steady_clock::now();
        send(XCB_KEY_PRESS, last);
        xcb_flush(conn);
        send(XCB_KEY_RELEASE, last);
        for (auto m = held.rbegin(); m != held.rend(); ++m)
            send(XCB_KEY_RELEASE, *m);
        sync();
        return t0;
    }

private:
    xcb_keycode_t code(xcb_keysym_t sym) {
        xcb_keycode_t* codes = symbols ? xcb_key_symbols_get_keycode(symbols, sym) : nullptr;
        const xcb_keycode_t c = codes ? codes[0] : 0;
        free(codes);
        return c;
    }
    void send(uint8_t type, xcb_keycode_t key) {
        xcb_test_fake_input(conn, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void sync() { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

    xcb_connection_t* conn = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
};

Keyboard& keyboard() {
    static Keyboard k;
    return k;
}

std::chrono::steady_clock::time_point pressKeys(char digit) {
    return keyboard().press(digit);
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Only one glimra runs at a time here, so its editor is the one window of that title.
bool editorMapped() {
    for (const WindowInfo& w : WindowList::shared().windows(true))
        if (w.name == QLatin1String("Glimra") && w.onScreen) return true;
    return false;
}

// Waits for a file in `dir` and records the time since t0; false (and the run marked failed)
// when none comes.
bool timeToFile(benchmark::State& state, const QString& dir, std::chrono::steady_clock::time_point t0,
                const QString& program) {
    QElapsedTimer guard;
    guard.start();
    while (!fileAppeared(dir) && guard.elapsed() < 10000)
        QThread::usleep(500);
    const auto t1 = std::chrono::steady_clock::now();
    if (!fileAppeared(dir)) {
        state.SkipWithError((program + QStringLiteral(" wrote no file")).toStdString().c_str());
        return false;
    }
    state.SetIterationTime(seconds(t0, t1));
    return true;
}

void BM_HotkeyToFileSaved(benchmark::State& state) {
    RoadFigures& f = figures()[QStringLiteral("first")];
    for (auto _ : state) {
        clearFolder();
        Running glimra(false);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            return;
        }
        clearTrace();
        const auto t0 = pressKeys('1');
        QElapsedTimer guard;
        guard.start();
        while (!fileAppeared(folder()) && guard.elapsed() < 10000)
            QThread::usleep(500);
        const auto t1 = std::chrono::steady_clock::now();
        if (!fileAppeared(folder())) {
            state.SkipWithError("no file saved");
            return;
        }
        state.SetIterationTime(seconds(t0, t1));
        f.add(seconds(t0, t1) * 1000, tracedSteps(t0));
    }
    reportSteps(state, f, false);
}

// The usual case: glimra has been running (it starts with the session) and has taken a shot
// before; each press then goes through a warm capture path.
void BM_HotkeyToFileSavedRunning(benchmark::State& state) {
    clearFolder();
    Running glimra(false);
    if (!glimra.ok) {
        state.SkipWithError("glimra did not start");
        return;
    }
    // One shot before timing, so the first capture's set-up is out of the way.
    pressKeys('1');
    QElapsedTimer guard;
    guard.start();
    while (!fileAppeared(folder()) && guard.elapsed() < 10000)
        QThread::usleep(500);
    QThread::msleep(300);
    RoadFigures& f = figures()[QStringLiteral("running")];
    for (auto _ : state) {
        clearFolder();
        clearTrace();
        const auto t0 = pressKeys('1');
        if (!timeToFile(state, folder(), t0, QStringLiteral("glimra"))) return;
        f.add(seconds(t0, std::chrono::steady_clock::now()) * 1000, tracedSteps(t0));
        QThread::msleep(300); // as between the peers' presses
    }
    reportSteps(state, f, false);
}

void BM_HotkeyToEditorVisible(benchmark::State& state) {
    if (!WindowList::shared().connected()) {
        state.SkipWithError("no X display");
        return;
    }
    RoadFigures& f = figures()[QStringLiteral("editor")];
    for (auto _ : state) {
        Running glimra(true);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            return;
        }
        clearTrace();
        const auto t0 = pressKeys('1');
        QElapsedTimer guard;
        guard.start();
        bool mapped = false;
        while (!(mapped = editorMapped()) && guard.elapsed() < 10000)
            QThread::usleep(500);
        const auto t1 = std::chrono::steady_clock::now();
        if (!mapped) {
            state.SkipWithError("the editor was not shown");
            return;
        }
        state.SetIterationTime(seconds(t0, t1));
        QThread::msleep(100); // the first frame's line comes after the mapping
        f.add(seconds(t0, t1) * 1000, tracedSteps(t0));
    }
    reportSteps(state, f, true);
}

int pngCount(const QString& dir) {
    return int(QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files).size());
}

// User and system CPU seconds the process has used, from /proc.
double cpuSecondsOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// One capture through the hotkey into a folder already holding `before` PNGs: ms to its file
// (-1 when none came) and the steps the app traced on the way (ms after the press), read once the
// 300 ms pause after it is over.
struct Capture {
    double ms = -1;
    QMap<QString, Mark> steps;
};

// The moment a new PNG gets its name in `dir`, from the kernel's notice of it: listing a folder of
// a thousand shots takes milliseconds, which a poll would add to every capture.
class NewPngWatch {
public:
    explicit NewPngWatch(const QString& dir) {
        fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd >= 0 &&
            ::inotify_add_watch(fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~NewPngWatch() {
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    // Waits up to `ms` for a visible *.png to be named; its moment, or nothing.
    std::optional<std::chrono::steady_clock::time_point> wait(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count()) + 1) <= 0) continue;
            const auto at = std::chrono::steady_clock::now();
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            for (ssize_t i = 0; i + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
                if (name.endsWith(".png") && !name.startsWith('.')) return at;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd = -1;
};

Capture capture(const QString& dir) {
    Capture c;
    const int before = pngCount(dir);
    NewPngWatch watch(dir);
    clearTrace();
    const auto t0 = pressKeys('1');
    if (watch.ok()) {
        if (const auto named = watch.wait(10000)) c.ms = seconds(t0, *named) * 1000;
    } else {
        QElapsedTimer guard;
        guard.start();
        while (pngCount(dir) <= before && guard.elapsed() < 10000)
            QThread::usleep(500);
        if (pngCount(dir) > before) c.ms = seconds(t0, std::chrono::steady_clock::now()) * 1000;
    }
    QThread::msleep(300);
    if (pngCount(dir) <= before) c.ms = -1;
    c.steps = tracedMarks(t0);
    return c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each step's own time (from the step before it) over a set of captures, as medians: its wall
// time, and where the step ran on the thread of the step before it, that thread's time on a core
// and its time waiting for one; the rest of the wall time it was blocked (a lock, a reply, a
// helper thread).
struct StepTimes {
    double wall = 0, run = -1, wait = -1, blocked = -1;
};

QMap<QString, StepTimes> stepMedians(const std::vector<Capture>& captures) {
    QMap<QString, StepTimes> out;
    const char* previous = nullptr;
    for (const char* step : saveSteps) {
        const QString name = QString::fromLatin1(step),
                      before = QString::fromLatin1(previous ? previous : "");
        std::vector<double> wall, run, wait, blocked;
        for (const Capture& c : captures) {
            if (!c.steps.contains(name)) continue;
            const Mark m = c.steps.value(name);
            const Mark b = previous ? c.steps.value(before) : Mark{};
            wall.push_back(m.ms - (previous ? b.ms : 0));
            if (!previous || !c.steps.contains(before) || b.thread != m.thread || m.runMs < 0 || b.runMs < 0)
                continue;
            run.push_back(m.runMs - b.runMs);
            wait.push_back(m.waitMs - b.waitMs);
            blocked.push_back(wall.back() - run.back() - wait.back());
        }
        previous = step;
        if (wall.empty()) continue;
        StepTimes t;
        t.wall = median(wall);
        // Shown only where every capture ran the step on one thread.
        if (run.size() == wall.size()) {
            t.run = median(run);
            t.wait = median(wait);
            t.blocked = median(blocked);
        }
        out.insert(name, t);
    }
    // From the file's link to the bench seeing it in the folder: the bench's own share.
    std::vector<double> seen;
    for (const Capture& c : captures)
        if (c.ms >= 0 && c.steps.contains(QStringLiteral("linked")))
            seen.push_back(c.ms - c.steps.value(QStringLiteral("linked")).ms);
    if (!seen.empty()) out.insert(QStringLiteral("seen"), StepTimes{median(seen)});
    return out;
}

// Where a capture during an index run spends its time against one before it, for the summary.
struct IndexingSteps {
    QMap<QString, StepTimes> idle, during;
};

std::vector<IndexingSteps>& indexingSteps() {
    static std::vector<IndexingSteps> runs;
    return runs;
}

// Each reading of the library's indexing prints a stopwatch line "OCR <id>: <ms>ms".
int readings(Running& glimra, QByteArray& out) {
    out += glimra.process.readAllStandardOutput();
    return int(out.count("\nOCR ") + (out.startsWith("OCR ") ? 1 : 0));
}

// The capture road while the library indexes a folder of N screenshots (1280x800, lines of
// text), started as the user does: the library window and its Ctrl+R. Targets: the index run
// takes at most half the cores ("cores_used" <= "cores_half", glimra's CPU over the first two
// seconds of the run, before any capture), and a capture during it stays within 20 % of its
// time before the run ("slowdown_%").
void BM_HotkeyToFileSavedWhileIndexing(benchmark::State& state) {
    const int shots = int(state.range(0));
    clearFolder();
    const QString first = folder() + QStringLiteral("/SCR-20240301-00000.png");
    test::tallCapture(1280, 800).image.save(first);
    for (int i = 1; i < shots; ++i)
        QFile::copy(first, folder() + QStringLiteral("/SCR-20240301-%1.png").arg(i, 5, 10, QLatin1Char('0')));
    Settings::shared().setLibEnabled(true);
    for (auto _ : state) {
        Running glimra(false);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            break;
        }
        capture(folder());     // the first capture's set-up
        QThread::msleep(1500); // the library's start-up scan
        std::vector<double> idle, during;
        std::vector<Capture> idleCaptures, duringCaptures;
        for (int i = 0; i < 9; ++i) {
            idleCaptures.push_back(capture(folder()));
            idle.push_back(idleCaptures.back().ms);
        }
        QProcess::execute(buildDir() + QStringLiteral("/src/glimra"), {QStringLiteral("glimra://lib")});
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--sync"),
                           QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("Glimra Library"), QStringLiteral("windowactivate"),
                           QStringLiteral("--sync")});
        QThread::msleep(300);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+r")});
        QByteArray out;
        QElapsedTimer guard;
        guard.start();
        while (readings(glimra, out) < 1 && guard.elapsed() < 30000)
            glimra.process.waitForReadyRead(50);
        if (readings(glimra, out) < 1) {
            state.SkipWithError("the index run did not start");
            break;
        }
        const qint64 pid = glimra.process.processId();
        const double cpu0 = cpuSecondsOf(pid);
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 2000)
            glimra.process.waitForReadyRead(50);
        const double cores = (cpuSecondsOf(pid) - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
        // The run goes on through the captures: glimra keeps taking more than a core meanwhile.
        const double cpu1 = cpuSecondsOf(pid);
        QElapsedTimer capturing;
        capturing.start();
        for (int i = 0; i < 9; ++i) {
            duringCaptures.push_back(capture(folder()));
            during.push_back(duringCaptures.back().ms);
        }
        const double coresDuring = (cpuSecondsOf(pid) - cpu1) / (double(capturing.nsecsElapsed()) / 1e9);
        if (readings(glimra, out) >= shots || coresDuring < 1) {
            state.SkipWithError("the index run ended before the captures did: give it more shots");
            break;
        }
        state.SetIterationTime(median(during) / 1000);
        state.counters["cores_used"] = cores;
        state.counters["cores"] = QThread::idealThreadCount();
        state.counters["cores_half"] = std::max(1, QThread::idealThreadCount() / 2);
        state.counters["capture_idle_ms"] = median(idle);
        state.counters["capture_during_ms"] = median(during);
        state.counters["slowdown_%"] = 100.0 * (median(during) / median(idle) - 1);
        state.counters["cores_during_captures"] = coresDuring;
        indexingSteps().push_back({stepMedians(idleCaptures), stepMedians(duringCaptures)});
    }
    Settings::shared().setLibEnabled(false);
    UserDefaults::standard().synchronize();
    clearFolder();
}

// A peer started as a command, timed to its file.
void peerToFile(benchmark::State& state, const QString& program, const QStringList& args,
                const QString& dir) {
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError((program + QStringLiteral(" is not installed")).toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const auto t0 = std::chrono::steady_clock::now();
        QProcess p;
        p.start(program, args);
        p.waitForFinished(20000);
        if (!timeToFile(state, dir, t0, program)) return;
    }
}

// A peer started by its window-manager hotkey (bench/road-peers.sh binds them), timed like
// glimra: from the key press to the file.
void peerHotkeyToFile(benchmark::State& state, const QString& program, char key, const QString& subdir) {
    const QString shots = qEnvironmentVariable("GLIMRA_PEER_SHOTS");
    if (shots.isEmpty() || QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError((program + QStringLiteral(" has no hotkey here (run bench/road-peers.sh)"))
                                .toStdString()
                                .c_str());
        return;
    }
    const QString dir = shots + QLatin1Char('/') + subdir;
    RoadFigures& f = figures()[program];
    for (auto _ : state) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const auto t0 = pressKeys(key);
        if (!timeToFile(state, dir, t0, program)) return;
        f.add(seconds(t0, std::chrono::steady_clock::now()) * 1000, {});
        QThread::msleep(300); // let the peer's process end before the next press
    }
}

void BM_ScrotHotkeyToFile(benchmark::State& state) {
    peerHotkeyToFile(state, QStringLiteral("scrot"), '3', QStringLiteral("scrot"));
}

void BM_FlameshotHotkeyToFile(benchmark::State& state) {
    peerHotkeyToFile(state, QStringLiteral("flameshot"), '4', QStringLiteral("flameshot"));
}

void BM_ScrotToFile(benchmark::State& state) {
    const QString dir = home().path() + QStringLiteral("/scrot");
    peerToFile(state, QStringLiteral("scrot"), {dir + QStringLiteral("/shot.png")}, dir);
}

void BM_FlameshotFullToFile(benchmark::State& state) {
    const QString dir = home().path() + QStringLiteral("/flameshot");
    peerToFile(state, QStringLiteral("flameshot"), {QStringLiteral("full"), QStringLiteral("-p"), dir}, dir);
}

// ---- Quitting, timed from the click (or the signal) to the process gone ----

// Pointer moves and clicks through XTest on the bench's own connection.
class Pointer {
public:
    Pointer() : conn(xcb_connect(nullptr, nullptr)) {}
    ~Pointer() { xcb_disconnect(conn); }
    void moveTo(QPoint p) {
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), int16_t(p.x()),
                            int16_t(p.y()), 0);
        sync();
    }
    // A click at a person's pace; returns the moment the button came up, when menu items act.
    std::chrono::steady_clock::time_point click(QPoint p, uint8_t button = 1) {
        moveTo(p);
        QThread::msleep(150);
        xcb_test_fake_input(conn, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        QThread::msleep(80);
        xcb_test_fake_input(conn, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        return std::chrono::steady_clock::now();
    }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root; }
    void sync() { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
    xcb_connection_t* conn;
};

Pointer& pointer() {
    static Pointer p;
    return p;
}

// The client rectangles of a process's visible windows.
QList<QRect> windowsOf(qint64 pid) {
    QByteArray ids;
    test::run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)}, &ids);
    QList<QRect> out;
    for (const QByteArray& id : ids.split('\n')) {
        // xwininfo without an id waits for the user to click a window.
        if (id.trimmed().isEmpty()) continue;
        if (const QRect r = test::clientRect(QString::fromLatin1(id.trimmed())); !r.isEmpty()) out << r;
    }
    return out;
}

// Waits for a window of the process that was not there before and passes `fits`; empty when
// none comes.
QRect newWindow(qint64 pid, const QList<QRect>& before, const std::function<bool(const QRect&)>& fits) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        for (const QRect& r : windowsOf(pid))
            if (!before.contains(r) && fits(r)) return r;
        QThread::msleep(20);
    }
    return {};
}

// The tray icon: the process's small window.
QRect trayIcon(qint64 pid) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        for (const QRect& r : windowsOf(pid))
            if (r.width() < 64 && r.height() < 64) return r;
        QThread::msleep(20);
    }
    return {};
}

// The last item of a menu, where Quit is.
QPoint lastItem(const QRect& menu) {
    return QPoint(menu.x() + 40, menu.bottom() - 13);
}

bool goneWithin(QProcess& process, int ms, std::chrono::steady_clock::time_point* at) {
    QElapsedTimer t;
    t.start();
    while (process.state() != QProcess::NotRunning && t.elapsed() < ms)
        process.waitForFinished(1);
    *at = std::chrono::steady_clock::now();
    return process.state() == QProcess::NotRunning;
}

// A library of screenshots, each already indexed: the library is on and idle.
void indexedLibrary(int shots) {
    clearFolder();
    const QImage image = test::tallCapture(1280, 800).image;
    DataLayer store(folder() + QLatin1Char('/') + QLatin1String(DataLayer::fileName),
                    Settings::shared().libStoreKey());
    QString lines;
    for (int i = 0; i < shots; ++i) {
        const QString name = QStringLiteral("SCR-20240301-%1.png").arg(i, 5, 10, QLatin1Char('0'));
        image.save(folder() + QLatin1Char('/') + name);
        lines += store.encodeRec({{QStringLiteral("filename"), name},
                                  {QStringLiteral("ts"), QString::number(1709280000 + i)},
                                  {QStringLiteral("ocr"), QStringLiteral("~")},
                                  {QStringLiteral("colors"), QStringLiteral("#ffffff")},
                                  {QStringLiteral("basecolor"), QStringLiteral("#ffffff")},
                                  {QStringLiteral("width"), QStringLiteral("1280")},
                                  {QStringLiteral("height"), QStringLiteral("800")}});
    }
    store.write(lines, false);
}

enum class QuitRoad { TrayMenu, LibraryMenu, EditorKey };

// Target: under 300 ms from the click on Quit to the process gone, the library on and idle.
void quitRoad(benchmark::State& state, QuitRoad road) {
    Settings& s = Settings::shared();
    const bool library = road == QuitRoad::LibraryMenu;
    // The shots are read in this session (their text recognised) before the quit, rather than
    // indexed before the start.
    const bool readHere = library && state.range(1) != 0;
    const int shots = library ? int(state.range(0)) : 0;
    s.setLibEnabled(library);
    s.setCmdQAction(QStringLiteral("quit"));
    if (library) indexedLibrary(shots);
    std::vector<double> ms;
    for (auto _ : state) {
        if (readHere) QFile::remove(folder() + QLatin1Char('/') + QLatin1String(DataLayer::fileName));
        Running glimra(false);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            break;
        }
        const qint64 pid = glimra.process.processId();
        const QRect icon = trayIcon(pid);
        std::chrono::steady_clock::time_point t0;
        QRect menu;
        if (road == QuitRoad::EditorKey) {
            QProcess::execute(buildDir() + QStringLiteral("/src/glimra"), {QStringLiteral("glimra://show")});
            if (newWindow(pid, {}, [](const QRect& r) { return r.width() >= 400; }).isEmpty()) {
                state.SkipWithError("the editor did not show");
                break;
            }
            QThread::msleep(500);
            t0 = keyboard().press({XK_Control_L}, XK_q);
        } else {
            if (icon.isEmpty()) {
                state.SkipWithError("no tray icon");
                break;
            }
            const QList<QRect> before = windowsOf(pid);
            pointer().click(icon.center(), library ? 1 : 3);
            if (library) {
                // The library's popover, then its "..." menu at the right end of its toolbar.
                const QRect popover = newWindow(pid, before, [](const QRect& r) { return r.height() > 300; });
                if (popover.isEmpty()) {
                    state.SkipWithError("no library popover");
                    break;
                }
                QThread::msleep(500);
                if (readHere) {
                    // The library's own refresh reads every shot it has no text for.
                    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+r")});
                    QByteArray out;
                    QElapsedTimer reading;
                    reading.start();
                    while (readings(glimra, out) < shots && reading.elapsed() < 120000)
                        glimra.process.waitForReadyRead(50);
                    if (readings(glimra, out) < shots) {
                        state.SkipWithError("the library did not read its shots");
                        break;
                    }
                    QThread::msleep(1000); // idle again
                }
                const QList<QRect> withPopover = windowsOf(pid);
                pointer().click(QPoint(popover.right() - 23, popover.top() + 21));
                menu = newWindow(pid, withPopover,
                                 [&](const QRect& r) { return r != popover && r.height() > 100; });
            } else {
                menu = newWindow(pid, before, [](const QRect& r) { return r.height() > 100; });
            }
            if (menu.isEmpty()) {
                state.SkipWithError("no menu");
                break;
            }
            QThread::msleep(300);
            t0 = pointer().click(lastItem(menu));
        }
        std::chrono::steady_clock::time_point t1;
        if (!goneWithin(glimra.process, 10000, &t1)) {
            state.SkipWithError("glimra did not quit");
            break;
        }
        state.SetIterationTime(seconds(t0, t1));
        ms.push_back(seconds(t0, t1) * 1000);
    }
    if (!ms.empty()) {
        state.counters["median_ms"] = median(ms);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
    s.setLibEnabled(false);
    s.setCmdQAction(QStringLiteral("?"));
    UserDefaults::standard().synchronize();
    clearFolder();
}

void BM_TrayMenuQuitToGone(benchmark::State& state) {
    quitRoad(state, QuitRoad::TrayMenu);
}
void BM_LibraryMenuQuitToGone(benchmark::State& state) {
    quitRoad(state, QuitRoad::LibraryMenu);
}
void BM_EditorQuitKeyToGone(benchmark::State& state) {
    quitRoad(state, QuitRoad::EditorKey);
}

// Target: SIGTERM ends the app within 1 s whatever is queued. The signal comes once the first of
// 200 full-screen captures handed over at once is saved; "shots_taken" is how many were taken
// in all (those started before the signal).
void BM_SigtermWithCapturesQueuedToGone(benchmark::State& state) {
    std::vector<double> ms;
    qsizetype taken = 0;
    for (auto _ : state) {
        clearFolder();
        Running glimra(false);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            break;
        }
        QProcess::execute(buildDir() + QStringLiteral("/src/glimra"),
                          QStringList(200, QStringLiteral("glimra://grab/fullscreen?then=save")));
        QElapsedTimer guard;
        guard.start();
        while (!fileAppeared(folder()) && guard.elapsed() < 10000)
            QThread::usleep(500);
        const auto t0 = std::chrono::steady_clock::now();
        ::kill(pid_t(glimra.process.processId()), SIGTERM);
        std::chrono::steady_clock::time_point t1;
        if (!goneWithin(glimra.process, 10000, &t1)) {
            state.SkipWithError("glimra did not end");
            break;
        }
        glimra.log += glimra.process.readAllStandardError();
        taken += glimra.log.count("NOTE: screenshot");
        state.SetIterationTime(seconds(t0, t1));
        ms.push_back(seconds(t0, t1) * 1000);
    }
    if (!ms.empty()) {
        state.counters["median_ms"] = median(ms);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
        state.counters["shots_taken"] = double(taken) / double(ms.size());
    }
    clearFolder();
}

} // namespace

BENCHMARK(BM_HotkeyToFileSaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HotkeyToFileSavedRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HotkeyToEditorVisible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HotkeyToFileSavedWhileIndexing)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ScrotHotkeyToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FlameshotHotkeyToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScrotToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FlameshotFullToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrayMenuQuitToGone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LibraryMenuQuitToGone)
    ->Args({30, 0})
    ->Args({300, 0})
    ->Args({30, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_EditorQuitKeyToGone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SigtermWithCapturesQueuedToGone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
    // A window system connection: the index bench draws its screenshots' text.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figures that matter, as ratios to scrot from its own hotkey in this same run, and where
    // glimra's time goes (ms after the press: the step's first line in the trace).
    const auto& all = figures();
    const double scrot = all.value(QStringLiteral("scrot")).mean();
    std::printf("\nRoad summary (means in ms)\n");
    const struct {
        const char* key;
        const char* title;
        bool editor;
    } roads[] = {{"running", "hotkey to saved PNG, running", false},
                 {"first", "hotkey to saved PNG, first capture after start", false},
                 {"editor", "hotkey to editor shown", true}};
    for (const auto& r : roads) {
        const RoadFigures f = all.value(QString::fromLatin1(r.key));
        if (!f.runs) continue;
        std::printf("%-48s %7.1f", r.title, f.mean());
        if (!r.editor && scrot > 0)
            std::printf("   ratio to scrot's hotkey (%.1f): %.2f", scrot, f.mean() / scrot);
        std::printf("\n");
        double previous = 0;
        for (const char* step : r.editor ? editorSteps : saveSteps) {
            const double ms = f.step(QString::fromLatin1(step));
            if (ms < 0) continue;
            std::printf("    %-10s at %7.2f   (+%6.2f)\n", step, ms, ms - previous);
            previous = ms;
        }
    }
    // What the first capture after start pays over a running one, step by step: a one-time cost
    // that creeps back onto the road shows here even when both totals stay under their ratio.
    const RoadFigures first = all.value(QStringLiteral("first")),
                      running = all.value(QStringLiteral("running"));
    if (first.runs && running.runs) {
        std::printf("first capture over running, per step\n");
        double firstBefore = 0, runningBefore = 0;
        for (const char* step : saveSteps) {
            const double a = first.step(QString::fromLatin1(step)),
                         b = running.step(QString::fromLatin1(step));
            if (a < 0 || b < 0) continue;
            std::printf("    %-10s %+7.2f\n", step, (a - firstBefore) - (b - runningBefore));
            firstBefore = a;
            runningBefore = b;
        }
    }
    for (const IndexingSteps& run : indexingSteps()) {
        std::printf("capture while indexing, per step (medians of the step itself, ms)\n"
                    "    %-8s %7s %7s %7s   %s\n",
                    "step", "idle", "during", "added", "added on a core / waiting for a core / blocked");
        std::vector<const char*> steps = saveSteps;
        steps.push_back("seen");
        for (const char* step : steps) {
            const QString name = QString::fromLatin1(step);
            if (!run.idle.contains(name) || !run.during.contains(name)) continue;
            const StepTimes a = run.idle.value(name), b = run.during.value(name);
            std::printf("    %-8s %7.2f %7.2f %+7.2f", step, a.wall, b.wall, b.wall - a.wall);
            if (a.run >= 0 && b.run >= 0)
                std::printf("   %+6.2f / %+6.2f / %+6.2f", b.run - a.run, b.wait - a.wait,
                            b.blocked - a.blocked);
            std::printf("\n");
        }
    }
    return 0;
}
