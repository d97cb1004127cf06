// Quick saves of a running glimra process when the screenshot folder can't take them: a full
// disk (a small tmpfs) and a folder that was deleted or replaced by a file. Captures that
// come while the folder chooser is open must not take the place of the one it was opened for.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace glimra;
using namespace glimra::test;

namespace {

const QString pickerTitle = QStringLiteral("^Choose default folder$");

QString folderBelowSandbox(const QString& name) {
    const QString folder = sandbox() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

void handOver(const QStringList& args) {
    GlimraProcess second(args);
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(second.finished(5000));
}

void captureAndSave() {
    handOver({QStringLiteral("glimra://grab/fullscreen?then=save")});
}

// The visible windows with that title, as the user would count them.
QStringList windows(const QString& title) {
    QByteArray out;
    run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", title}, &out);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The process's editor window, "" while it shows none (the tray icon bears the same name, but
// is small).
QString editorWindow(const GlimraProcess& g) {
    QByteArray out;
    run(QStringLiteral("xdotool"),
        {"search", "--onlyvisible", "--pid", QString::number(g.process.processId()), "--name", "^Glimra$"},
        &out);
    for (const QString& id : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QByteArray info;
        run(QStringLiteral("xwininfo"), {"-id", id.trimmed()}, &info);
        const int at = info.indexOf("Width: ");
        if (at >= 0 && info.mid(at + 7, 8).trimmed().split('\n').first().toInt() >= 400) return id.trimmed();
    }
    return {};
}

bool editorShown(const GlimraProcess& g) {
    return !editorWindow(g).isEmpty();
}

bool waitForPicker() {
    return waitFor([] { return !windows(pickerTitle).isEmpty(); }, 15000);
}

// Types the folder into the chooser and confirms it, as a user would; again if a busy machine
// lost the keys on the way.
void pick(const QString& folder) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QStringList ids = windows(pickerTitle);
        if (ids.isEmpty()) return;
        xdo({"windowactivate", "--sync", ids.first()});
        spin(300);
        xdo({"key", "ctrl+a"});
        xdo({"type", "--delay", "20", folder + QLatin1Char('/')});
        spin(300);
        xdo({"key", "Return"});
        if (waitFor([] { return windows(pickerTitle).isEmpty(); }, 2000)) return;
        xdo({"key", "Return"}); // a completion list may have taken the first one
        if (waitFor([] { return windows(pickerTitle).isEmpty(); }, 2000)) return;
    }
    ADD_FAILURE() << "the folder chooser did not take " << folder.toStdString();
}

void cancelPicker() {
    const QStringList ids = windows(pickerTitle);
    ASSERT_FALSE(ids.isEmpty());
    xdo({"windowactivate", "--sync", ids.first()});
    xdo({"key", "Escape"});
    ASSERT_TRUE(waitFor([] { return windows(pickerTitle).isEmpty(); }, 5000));
}

// A patch of one colour at a known place on the screen, so each capture can be told apart.
class Patch : public QWidget {
public:
    explicit Patch(QColor colour)
        : QWidget(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                               Qt::WindowStaysOnTopHint) {
        setGeometry(where);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        setAutoFillBackground(true);
        show();
        spin(300);
    }
    static constexpr QRect where{40, 40, 160, 120};
};

// The colours at the patch's centre of the images saved in the folder.
QList<QColor> savedColours(const QString& folder) {
    QList<QColor> colours;
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpeg")}, QDir::Files)) {
        const QImage image(folder + QLatin1Char('/') + name);
        if (!image.isNull()) colours << QColor(image.pixel(Patch::where.center()));
    }
    return colours;
}

int savedCount(const QString& folder) {
    return int(savedColours(folder).size());
}

void useFolder(const QString& folder) {
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(folder);
    s.setDefaultFolder(folder);
    s.setAfterGrabShow(false);
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    // Notices go to the desktop's daemon, where the test reads what the user was told.
    s.setNotificationType(QStringLiteral("system"));
    UserDefaults::standard().synchronize();
}

std::unique_ptr<GlimraProcess> startGlimra() {
    auto g = std::make_unique<GlimraProcess>();
    EXPECT_TRUE(g->started);
    EXPECT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << g->log.toStdString();
    return g;
}

// A file system of 2 MiB, filled to the last byte.
class FullDisk {
public:
    explicit FullDisk(const QString& at) : path(at) {
        QDir().mkpath(path);
        mounted =
            QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=2m", "tmpfs", path}) == 0;
        if (!mounted) return;
        QFile filler(path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ~FullDisk() {
        if (mounted && QProcess::execute(QStringLiteral("umount"), {path}) != 0)
            QProcess::execute(QStringLiteral("umount"), {"-l", path});
    }
    QString path;
    bool mounted = false;
};

const QColor first(200, 30, 30), second(30, 30, 200), third(30, 180, 40);

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
           std::abs(a.blue() - b.blue()) < 8;
}

} // namespace

TEST(SaveFailures, OnAFullDiskEveryCaptureWaitsForTheOneFolderChooser) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs that stands for a full disk needs root";
    FullDisk disk(sandbox() + QStringLiteral("/Full"));
    ASSERT_TRUE(disk.mounted);
    useFolder(disk.path);
    PrivateBus bus;
    ASSERT_TRUE(bus.startDunst());
    const QString elsewhere = folderBelowSandbox(QStringLiteral("Elsewhere"));
    auto glimra = startGlimra();

    {
        Patch red(first);
        captureAndSave();
        ASSERT_TRUE(waitForPicker()) << glimra->log.toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return bus.notices().contains(QStringLiteral("No space left on device")); }))
        << bus.notices().toStdString();
    {
        // The next capture fails too, while the chooser is open.
        Patch blue(second);
        captureAndSave();
        ASSERT_TRUE(waitFor(
            [&] { return glimra->log.count(QStringLiteral("Can't save file, attempt")) >= 2; }, 15000))
            << glimra->log.toStdString();
    }
    spin(500);
    EXPECT_EQ(windows(pickerTitle).size(), 1);
    pick(elsewhere);
    ASSERT_TRUE(waitFor([&] { return savedCount(elsewhere) >= 2; }, 15000)) << glimra->log.toStdString();
    const QList<QColor> colours = savedColours(elsewhere);
    ASSERT_EQ(colours.size(), 2);
    EXPECT_TRUE(near(colours[0], first) || near(colours[1], first)) << colours[0].name().toStdString();
    EXPECT_TRUE(near(colours[0], second) || near(colours[1], second)) << colours[1].name().toStdString();
    EXPECT_TRUE(windows(pickerTitle).isEmpty());
}

TEST(SaveFailures, AGoneFolderSaysWhyTheChooserOpensAndCancelKeepsTheShot) {
    const struct {
        const char* name;
        bool replacedByFile;
    } cases[] = {{"deleted", false}, {"replaced by a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ASSERT_TRUE(bus.startDunst());
        const QString folder =
            folderBelowSandbox(QStringLiteral("Gone-") + QString::number(c.replacedByFile));
        useFolder(folder);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        if (c.replacedByFile) {
            QFile f(folder);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a folder");
        }
        auto glimra = startGlimra();
        {
            Patch red(first);
            captureAndSave();
            ASSERT_TRUE(waitForPicker()) << glimra->log.toStdString();
        }
        {
            Patch blue(second);
            captureAndSave();
            spin(1500);
        }
        // One chooser, and the user was told why it opened.
        EXPECT_EQ(windows(pickerTitle).size(), 1);
        EXPECT_TRUE(waitFor([&] {
            return bus.notices().contains(QStringLiteral("The screenshot folder ") + folder);
        })) << bus.notices().toStdString();
        cancelPicker();
        // Cancel keeps the shot: the editor comes back with it, and the user hears so.
        EXPECT_TRUE(waitFor([&] { return editorShown(*glimra); }, 5000));
        EXPECT_TRUE(waitFor([&] { return bus.notices().contains(QStringLiteral("It stays in the editor")); }))
            << bus.notices().toStdString();
        // Nothing was made where the folder was.
        EXPECT_EQ(QFileInfo(folder).isDir(), false);
        EXPECT_EQ(QFileInfo::exists(folder), c.replacedByFile);
        // What is kept reaches the next folder, each capture once.
        auto expectSaved = [&](const QString& into, const QList<QColor>& expected) {
            ASSERT_TRUE(waitFor([&] { return savedCount(into) >= expected.size(); }, 15000))
                << savedCount(into) << " saved\n"
                << glimra->log.toStdString();
            spin(800);
            const QList<QColor> colours = savedColours(into);
            EXPECT_EQ(colours.size(), expected.size());
            for (const QColor& colour : expected)
                EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [&](const QColor& saved) {
                    return near(saved, colour);
                })) << colour.name().toStdString();
        };
        if (c.replacedByFile) {
            // The next capture takes the editor's place; the one the chooser was cancelled for
            // is not lost with it: the folder chosen for the next save takes it and the one before.
            {
                Patch green(third);
                captureAndSave();
                ASSERT_TRUE(waitForPicker()) << glimra->log.toStdString();
            }
            const QString chosen = folderBelowSandbox(QStringLiteral("Chosen"));
            pick(chosen);
            expectSaved(chosen, {first, second, third});
        } else {
            // The folder is back, and the user saves the editor's capture again by hand.
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString editor = editorWindow(*glimra);
            ASSERT_FALSE(editor.isEmpty());
            xdo({"windowactivate", "--sync", editor});
            spin(300);
            xdo({"key", "ctrl+s"});
            expectSaved(folder, {first, second});
        }
    }
}
