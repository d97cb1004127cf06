// The app's questions in a running glimra process come above its floating windows (pins, the
// capture preview) and take the keyboard, read from the X server's stacking order.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/ProcessWindows.h"
#include "support/TestUtil.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

using namespace glimra;
using namespace glimra::test;

namespace {

// Window ids as numbers, from xdotool's decimal or xprop's hexadecimal.
qulonglong idValue(const QString& id) {
    bool ok = false;
    const qulonglong v =
        id.startsWith(QStringLiteral("0x")) ? id.mid(2).toULongLong(&ok, 16) : id.toULongLong(&ok);
    return ok ? v : 0;
}

// The children of the root window from top to bottom (xwininfo prints the server's stacking
// order that way). The window manager's own list is no help here: it keeps windows of one layer
// in an order of its own.
QList<qulonglong> rootChildrenTopFirst() {
    QByteArray out;
    run(QStringLiteral("xwininfo"), {"-root", "-children"}, &out);
    QList<qulonglong> ids;
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n')))
        if (const auto m = child.match(line); m.hasMatch()) ids << idValue(m.captured(1));
    return ids;
}

// The root's child that holds the window: the window manager's frame, or the window itself.
qulonglong topLevelOf(qulonglong id) {
    static const QRegularExpression parent(
        QStringLiteral("Parent window id: (0x[0-9a-f]+)( \\(the root window\\))?"));
    for (int depth = 0; depth < 8 && id; ++depth) {
        QByteArray out;
        run(QStringLiteral("xwininfo"), {"-id", QString::number(id), "-tree"}, &out);
        const auto m = parent.match(QString::fromUtf8(out));
        if (!m.hasMatch()) return 0;
        if (!m.captured(2).isEmpty()) return id;
        id = idValue(m.captured(1));
    }
    return 0;
}

// Whether the X server shows `upper` above `lower`.
bool shownAbove(const QString& upper, const QString& lower) {
    const QList<qulonglong> order = rootChildrenTopFirst();
    const qsizetype u = order.indexOf(topLevelOf(idValue(upper))),
                    l = order.indexOf(topLevelOf(idValue(lower)));
    return u >= 0 && l >= 0 && u < l;
}

qulonglong activeWindow() {
    QByteArray out;
    run(QStringLiteral("xdotool"), {"getactivewindow"}, &out);
    return idValue(QString::fromUtf8(out).trimmed());
}

} // namespace

TEST(DialogPlacement, ALinksQuestionComesAbovePinsAndThePreviewWithTheKeyboard) {
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    UserDefaults::standard().synchronize();
    const struct {
        const char* floating; // the window the question must come above
        const char* then;
        const char* key;
    } cases[] = {{"Glimra Pin", "pin", "libEnabled"},
                 {"Glimra Preview", "thumbnail", "scrollingManualEnabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floating);
        GlimraProcess glimra;
        ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
        {
            GlimraProcess second(QStringList{QStringLiteral("glimra://grab/fullscreen?then=") + c.then});
            ASSERT_TRUE(second.finished(5000));
        }
        QString floating;
        ASSERT_TRUE(
            waitFor([&] { return !(floating = windowsTitled(glimra, c.floating).value(0)).isEmpty(); }, 5000))
            << glimra.log.toStdString();
        // The floating window is where the user works: it has the keyboard when the link comes.
        xdo({"windowactivate", "--sync", floating});
        spin(300);
        {
            const QString url = QString::fromLatin1(QByteArray(c.key) == "libEnabled"
                                                        ? "glimra://settings/library/enable"
                                                        : "glimra://settings/scrolling/manual/enable");
            GlimraProcess second(QStringList{url});
            ASSERT_TRUE(second.finished(5000));
        }
        QString question;
        ASSERT_TRUE(waitFor([&] { return !(question = dialogWindow(glimra)).isEmpty(); }, 5000))
            << glimra.log.toStdString();
        // Above the floating window, and with the keyboard.
        EXPECT_TRUE(waitFor([&] { return shownAbove(question, floating); }, 3000))
            << "question " << question.toStdString() << ", " << c.floating << " " << floating.toStdString();
        EXPECT_TRUE(waitFor([&] { return activeWindow() == idValue(question); }, 3000))
            << "active " << activeWindow() << ", question " << question.toStdString();
        // So Return answers it, without the user finding it first.
        xdo({"key", "Return"});
        EXPECT_TRUE(waitFor(
            [&] {
                UserDefaults defaults(
                    QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/glimra/defaults.json"));
                return defaults.boolean(QLatin1String(c.key));
            },
            5000));
        glimra.signal(SIGTERM);
        ASSERT_TRUE(glimra.finished(5000)) << glimra.log.toStdString();
    }
}

TEST(DialogPlacement, TheQuitQuestionComesAboveAPin) {
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    UserDefaults::standard().synchronize();
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    for (const char* url : {"glimra://grab/fullscreen?then=pin", "glimra://show"}) {
        GlimraProcess second(QStringList{QString::fromLatin1(url)});
        ASSERT_TRUE(second.finished(5000));
    }
    QString pin, editor;
    ASSERT_TRUE(waitFor(
        [&] {
            pin = windowsTitled(glimra, QStringLiteral("Glimra Pin")).value(0);
            for (const QString& id : windowsTitled(glimra, QStringLiteral("Glimra")))
                if (windowSize(id).width() >= 400) editor = id;
            return !pin.isEmpty() && !editor.isEmpty();
        },
        5000))
        << glimra.log.toStdString();
    // Ctrl+Q in the editor, with no choice remembered yet: the question comes.
    xdo({"windowactivate", "--sync", editor});
    spin(300);
    xdo({"key", "ctrl+q"});
    QString question;
    ASSERT_TRUE(waitFor(
        [&] {
            return !(question = windowsTitled(glimra, QStringLiteral("Red pill or blue pill?")).value(0))
                        .isEmpty();
        },
        5000))
        << glimra.log.toStdString();
    EXPECT_TRUE(waitFor([&] { return shownAbove(question, pin); }, 3000))
        << "question " << question.toStdString() << ", pin " << pin.toStdString();
    EXPECT_TRUE(waitFor([&] { return activeWindow() == idValue(question); }, 3000))
        << "active " << activeWindow() << ", question " << question.toStdString();
    // A logout while it waits still ends the app.
    glimra.signal(SIGTERM);
    ASSERT_TRUE(glimra.finished(5000)) << glimra.log.toStdString();
    EXPECT_EQ(glimra.process.exitCode(), 0);
}
