// The capture road timed from outside, as a user feels it: a running glimra, a key press sent
// with xdotool, and the clock stopped when the editor window is mapped or the PNG appears in
// the screenshot folder. Peers: scrot (and flameshot when installed), from their start to
// their file. Needs an X display with a window manager (bench/road-peers.sh makes one).
#include "core/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

// glimra with settings that either save each capture without the editor or open the editor.
class Running {
public:
    explicit Running(bool editor) {
        Settings& s = Settings::shared();
        s.setDefaultFolderURL(folder());
        s.setAfterGrabSave(!editor);
        s.setAfterGrabShow(editor);
        s.setAreaCaptureMode(QStringLiteral("editor"));
        UserDefaults::standard().synchronize();
        process.setProcessChannelMode(QProcess::SeparateChannels);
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

void pressKeys(const QString& keys) {
    QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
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
    for (auto _ : state) {
        clearFolder();
        Running glimra(false);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        pressKeys(QStringLiteral("shift+ctrl+1"));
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
    }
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
    pressKeys(QStringLiteral("shift+ctrl+1"));
    QElapsedTimer guard;
    guard.start();
    while (!fileAppeared(folder()) && guard.elapsed() < 10000)
        QThread::usleep(500);
    QThread::msleep(300);
    for (auto _ : state) {
        clearFolder();
        const auto t0 = std::chrono::steady_clock::now();
        pressKeys(QStringLiteral("shift+ctrl+1"));
        if (!timeToFile(state, folder(), t0, QStringLiteral("glimra"))) return;
        QThread::msleep(300); // as between the peers' presses
    }
}

void BM_HotkeyToEditorVisible(benchmark::State& state) {
    if (!WindowList::shared().connected()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        Running glimra(true);
        if (!glimra.ok) {
            state.SkipWithError("glimra did not start");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        pressKeys(QStringLiteral("shift+ctrl+1"));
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
    }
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
void peerHotkeyToFile(benchmark::State& state, const QString& program, const QString& keys,
                      const QString& subdir) {
    const QString shots = qEnvironmentVariable("GLIMRA_PEER_SHOTS");
    if (shots.isEmpty() || QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError((program + QStringLiteral(" has no hotkey here (run bench/road-peers.sh)"))
                                .toStdString()
                                .c_str());
        return;
    }
    const QString dir = shots + QLatin1Char('/') + subdir;
    for (auto _ : state) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const auto t0 = std::chrono::steady_clock::now();
        pressKeys(keys);
        if (!timeToFile(state, dir, t0, program)) return;
        QThread::msleep(300); // let the peer's process end before the next press
    }
}

void BM_ScrotHotkeyToFile(benchmark::State& state) {
    peerHotkeyToFile(state, QStringLiteral("scrot"), QStringLiteral("shift+ctrl+3"), QStringLiteral("scrot"));
}

void BM_FlameshotHotkeyToFile(benchmark::State& state) {
    peerHotkeyToFile(state, QStringLiteral("flameshot"), QStringLiteral("shift+ctrl+4"),
                     QStringLiteral("flameshot"));
}

void BM_ScrotToFile(benchmark::State& state) {
    const QString dir = home().path() + QStringLiteral("/scrot");
    peerToFile(state, QStringLiteral("scrot"), {dir + QStringLiteral("/shot.png")}, dir);
}

void BM_FlameshotFullToFile(benchmark::State& state) {
    const QString dir = home().path() + QStringLiteral("/flameshot");
    peerToFile(state, QStringLiteral("flameshot"), {QStringLiteral("full"), QStringLiteral("-p"), dir}, dir);
}

} // namespace

BENCHMARK(BM_HotkeyToFileSaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HotkeyToFileSavedRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HotkeyToEditorVisible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScrotHotkeyToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FlameshotHotkeyToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScrotToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FlameshotFullToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
