// Capture Active Window through the running app: with several real windows raised in turn by
// clicks, the shot is the window the user works in, under the suite's jwm and under a window
// manager that keeps its stacking list the standard's way round (openbox).
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/GlobalHotkeys.h"
#include "platform/ScreenGrabber.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"

#include "support/ClipboardTool.h"
#include "support/GlimraProcess.h"
#include "support/OtherWindowManager.h"
#include "support/ProcessWindows.h"
#include "support/ScreenText.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace glimra;
using namespace glimra::test;

namespace {

constexpr const char* insideFlag = "GLIMRA_FRONT_WINDOW_WM";

// A real terminal of its own size and colour, placed where asked.
struct Terminal {
    Terminal(const QString& title, QSize cells, QPoint at, QColor background)
        : title(title), background(background) {
        process.start(
            QStringLiteral("xterm"),
            {"-geometry",
             QStringLiteral("%1x%2+%3+%4").arg(cells.width()).arg(cells.height()).arg(at.x()).arg(at.y()),
             "-bg", background.name(), "-fg", "black", "-title", title, "-e", "sh", "-c",
             QStringLiteral("printf '%1'; exec sleep 100000").arg(title)});
        process.waitForStarted(5000);
    }
    ~Terminal() {
        process.kill();
        process.waitForFinished(3000);
    }
    QString title;
    QColor background;
    QProcess process;
    quint32 id = 0;
    QRect frame;
};

// The window the window manager says is active, read as any other client reads it.
quint32 activeWindow() {
    QByteArray out;
    run(QStringLiteral("xprop"), {"-root", "_NET_ACTIVE_WINDOW"}, &out);
    const int hash = out.indexOf('#');
    return hash < 0 ? 0 : quint32(out.mid(hash + 1).trimmed().split(',').first().toUInt(nullptr, 16));
}

QImage screenPart(const QRect& r) {
    return ScreenGrabber::shared().grab(r).convertToFormat(QImage::Format_RGB32);
}

int pixelsOf(const QImage& img, QColor colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += QColor(img.pixel(x, y)) == colour;
    return n;
}

// A point of `target` that no other window covers, wherever they are stacked.
QPoint ownPoint(const QRect& target, const std::vector<QRect>& others) {
    for (int y = target.top() + 30; y < target.bottom() - 10; y += 10)
        for (int x = target.left() + 10; x < target.right() - 10; x += 10) {
            bool free = true;
            for (const QRect& o : others)
                free = free && !o.adjusted(-5, -5, 5, 5).contains(x, y);
            if (free) return {x, y};
        }
    return {-1, -1};
}

// Clicks into the window, as a person does, until the window manager has made it active and
// the screen shows it whole in front. Its look on the screen then is what its shot must hold.
QImage bringToFront(QPoint at, quint32 id, const QRect& frame, const std::vector<QColor>& othersColours) {
    QImage shown;
    for (int attempt = 0; attempt < 3 && shown.isNull(); ++attempt) {
        xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
        spin(150);
        xdo({"click", "1"});
        QImage previous;
        waitFor(
            [&] {
                if (activeWindow() != id) return false;
                const QImage now = screenPart(frame);
                for (const QColor& c : othersColours)
                    if (pixelsOf(now, c) > 0) return false;
                const bool still = now == previous;
                previous = now;
                if (still) shown = now;
                return still;
            },
            4000);
    }
    return shown;
}

// How many pixels of the shot differ from the window as the screen showed it.
int differing(const QImage& shot, const QImage& expected) {
    const QImage a = shot.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != expected.pixel(x, y);
    return n;
}

struct Road {
    const char* name;
    enum { link, hotkey, tray } how;
};

// The item of the tray menu (or of a submenu open beside it) that reads `text`, where the user
// sees it; a null point when no menu shows it.
QPoint menuItem(const GlimraProcess& g, const QString& text) {
    for (const QString& id : visibleWindowsOf(g)) {
        const QRect r = clientRect(id);
        if (r.height() < 60 || r.width() < 60) continue; // the tray icon
        const QImage shown = ScreenGrabber::shared().grab(r);
        if (const Line* line = lineWith(linesIn(shown, shown.rect()), text))
            return r.topLeft() + line->box.center();
    }
    return {};
}

// Tray icon ▸ more ▸ Capture Active Window, with clicks and a hover as a person goes.
bool chooseFromTray(const GlimraProcess& g) {
    QRect icon;
    for (const QString& id : windowsTitled(g, QStringLiteral("Glimra")))
        if (const QRect r = clientRect(id); r.width() < 60 && r.height() < 60) icon = r;
    if (icon.isEmpty()) return false;
    click(icon.center());
    QPoint more, item;
    if (!waitFor([&] { return !(more = menuItem(g, QStringLiteral("more"))).isNull(); }, 5000)) return false;
    xdo({"mousemove", QString::number(more.x()), QString::number(more.y())});
    if (!waitFor([&] { return !(item = menuItem(g, QStringLiteral("Capture Active Window"))).isNull(); },
                 5000))
        return false;
    xdo({"mousemove", QString::number(item.x()), QString::number(item.y())});
    spin(150);
    click(item);
    return true;
}

void PrintTo(const Road& r, std::ostream* os) {
    *os << r.name;
}

} // namespace

class FrontWindowX11 : public ::testing::TestWithParam<Road> {};

TEST_P(FrontWindowX11, TheWindowTheUserClickedIsTheOneCaptured) {
    const Road road = GetParam();
    if (road.how == Road::tray && qEnvironmentVariableIsSet(insideFlag)) GTEST_SKIP() << "no tray here";
    Settings& s = Settings::shared();
    s.setAfterGrabShow(false);
    s.setAfterGrabSave(false);
    s.setAfterGrabCopy(true);
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    // The hint after the first copy would lie over the windows.
    s.setEverHidMainWindow(true);
    UserDefaults::standard().setObject(
        GlobalHotkeys::storageKey(QStringLiteral("window")),
        QVariantMap{{QStringLiteral("keyCode"), 20},
                    {QStringLiteral("modifiers"), GlobalHotkeys::shiftFlag | GlobalHotkeys::commandFlag}});
    UserDefaults::standard().synchronize();
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.started);
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();

    // Three terminals of different sizes, overlapping, the last one started on top.
    std::vector<std::unique_ptr<Terminal>> terms;
    terms.push_back(std::make_unique<Terminal>(QStringLiteral("Glimra front A"), QSize(60, 20),
                                               QPoint(100, 100), QColor(250, 210, 210)));
    terms.push_back(std::make_unique<Terminal>(QStringLiteral("Glimra front B"), QSize(80, 26),
                                               QPoint(300, 200), QColor(200, 240, 200)));
    terms.push_back(std::make_unique<Terminal>(QStringLiteral("Glimra front C"), QSize(50, 32),
                                               QPoint(520, 330), QColor(200, 210, 250)));
    WindowList list;
    for (auto& t : terms) {
        ASSERT_TRUE(waitFor(
            [&] {
                for (const WindowInfo& w : list.windows())
                    if (w.name == t->title && w.bounds) {
                        t->id = w.number;
                        t->frame = *w.bounds;
                        return true;
                    }
                return false;
            },
            10000))
            << t->title.toStdString();
    }
    spin(300); // placed and decorated: the frames are final
    for (auto& t : terms)
        t->frame = *list.window(t->id)->bounds;

    auto capture = [&] {
        setClipboardText("before");
        if (road.how == Road::link) {
            GlimraProcess second({QStringLiteral("glimra://grab/window/active?then=copy")});
            EXPECT_TRUE(second.started);
            EXPECT_TRUE(second.finished(5000));
        } else if (road.how == Road::hotkey) {
            xdo({"key", "shift+ctrl+3"});
        } else if (!chooseFromTray(glimra)) {
            ADD_FAILURE() << "the tray menu did not offer the item";
            return QImage();
        }
        return clipboardPngImage(8000);
    };

    // Each click raises a window that lay below the others: the lowest one is never the answer.
    const int order[] = {0, 1, 2};
    int last = -1;
    for (int i : order) {
        Terminal& t = *terms[size_t(i)];
        std::vector<QRect> others;
        std::vector<QColor> othersColours;
        for (auto& o : terms)
            if (o.get() != &t) {
                others.push_back(o->frame);
                othersColours.push_back(o->background);
            }
        const QPoint at = ownPoint(t.frame, others);
        ASSERT_NE(at, QPoint(-1, -1)) << t.title.toStdString();
        const QImage shown = bringToFront(at, t.id, t.frame, othersColours);
        ASSERT_FALSE(shown.isNull()) << t.title.toStdString() << " did not come to the front";
        const QImage shot = capture();
        ASSERT_FALSE(shot.isNull()) << t.title.toStdString() << "\n" << glimra.log.toStdString();
        ASSERT_EQ(shot.size(), t.frame.size()) << "captured instead of " << t.title.toStdString();
        EXPECT_LE(differing(shot, shown), shown.width() * shown.height() / 200) << t.title.toStdString();
        last = i;
    }

    // A window too narrow to be a window capture is active and in front: the one behind it
    // that the user raised last is taken.
    PictureWindow narrow(QRect(1500, 300, 50, 400), true, QStringLiteral("Glimra narrow window"));
    narrow.show();
    const quint32 narrowId = quint32(narrow.winId());
    ASSERT_TRUE(waitFor([&] { return list.window(narrowId).has_value(); }, 10000));
    spin(300);
    const QRect narrowFrame = *list.window(narrowId)->bounds;
    ASSERT_LT(narrowFrame.width(), 71) << "the frame is wide enough to be captured";
    xdo({"mousemove", QString::number(narrowFrame.center().x()),
         QString::number(narrowFrame.center().y() + 40), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return activeWindow() == narrowId; }, 5000));
    // Nothing lies over that one; its title bar now shows it inactive.
    const QRect lastFrame = terms[size_t(last)]->frame;
    QImage lastShown, previous;
    ASSERT_TRUE(waitFor([&] {
        lastShown = screenPart(lastFrame);
        const bool still = lastShown == previous;
        previous = lastShown;
        return still;
    }));
    const QImage behind = capture();
    ASSERT_FALSE(behind.isNull()) << glimra.log.toStdString();
    ASSERT_EQ(behind.size(), lastFrame.size()) << glimra.log.toStdString();
    EXPECT_LE(differing(behind, lastShown), lastShown.width() * lastShown.height() / 200);
}

INSTANTIATE_TEST_SUITE_P(, FrontWindowX11,
                         ::testing::Values(Road{"ActiveWindowLink", Road::link},
                                           Road{"WindowHotkey", Road::hotkey}, Road{"TrayItem", Road::tray}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same on a screen of its own run by openbox, which lists its windows bottom to top as the
// standard says: a copy of this program runs the cases there.
TEST(FrontWindowOtherManager, TheWindowTheUserClickedIsTheOneCapturedUnderOpenbox) {
    if (qEnvironmentVariableIsSet(insideFlag)) GTEST_SKIP() << "the outer test";
    OtherWindowManager screen(QStringLiteral("openbox"));
    ASSERT_FALSE(screen.display.isEmpty()) << screen.why.toStdString();
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), screen.display);
    env.insert(QLatin1String(insideFlag), QStringLiteral("openbox"));
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=*FrontWindowX11.*")});
    ASSERT_TRUE(copy.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return copy.state() == QProcess::NotRunning; }, 150000));
    const QString out = QString::fromLocal8Bit(copy.readAll());
    EXPECT_EQ(copy.exitCode(), 0) << out.toStdString();
    // Both roads ran there, and passed.
    for (const char* road : {"ActiveWindowLink ", "WindowHotkey "})
        EXPECT_TRUE(out.contains(
            QStringLiteral("[       OK ] FrontWindowX11.TheWindowTheUserClickedIsTheOneCaptured/") +
            QLatin1String(road)))
            << road << out.toStdString();
}
