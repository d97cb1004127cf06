// Instant text recognition on a real screen: the selection tool, Tesseract and the X clipboard.
#include "app/AppLogic.h"
#include "capture/Capturer.h"
#include "capture/X11Fixtures.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindowController.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"
#include "support/TextScenes.h"
#include "support/XClipboard.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// Made on the first call and never deleted, so the pointer that SetUp stores in AppLogic stays
// valid from one test to the next.
MainWindowController& editor() {
    static auto* window = new MainWindowController;
    return *window;
}

// Without a header the result is an empty string, so a missing notice shows up as a failed
// comparison and not as a null access.
QString noticeTitle() {
    const Notifier& n = Notifier::shared();
    return n.customHeader ? n.customHeader->text() : QString();
}

class InstantOcr : public ::testing::Test {
protected:
    void SetUp() override {
        Capturer::toolPath = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");
        AppLogic::shared().winMain = &editor();
        // A known text to start from: the tests wait for the clipboard to differ from it, or check
        // that it is still there.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
};

} // namespace

TEST_F(InstantOcr, SelectedTextReachesTheClipboard) {
    QLabel words(QStringLiteral("Recognise this line 2026"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    words.setFont(font);
    words.setStyleSheet(QStringLiteral("background: white; color: black; padding: 20px;"));
    // Without a frame the label's content starts at the window's own position, so the drag
    // coordinates can be worked out from setGeometry.
    words.setWindowFlag(Qt::FramelessWindowHint);
    words.setGeometry(300, 300, 600, 100);
    words.show();
    ASSERT_TRUE(waitFor([&] { return words.isVisible(); }));
    // isVisible() is Qt's own state; the pause gives the X server time to show the painted window
    // before it is captured.
    spin(300);
    Capturer::lastArea = QRectF(1, 2, 30, 40);
    {
        // The label covers 600x100 pixels from (300, 300), so this drag runs from 5 pixels inside
        // one corner to 5 pixels inside the other. It is set up before instantOCR is called,
        // because the selection it has to answer begins in that call.
        UserActions user([] { drag({305, 305}, {895, 395}); });
        AppLogic::shared().instantOCR(QStringLiteral("hotkey:⌃⌥⌘O"));
    }
    // The text may arrive after instantOCR has returned, hence the wait of up to 20 seconds.
    ASSERT_TRUE(
        waitFor([] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }, 20000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Recognise this line 2026"));
    EXPECT_EQ(noticeTitle(), QStringLiteral("Text copied to the clipboard"));
    EXPECT_EQ(lastEvent(QStringLiteral("ocr")).value(QStringLiteral("method")).toString(),
              QStringLiteral("hotkey:⌃⌥⌘O"));
    // This capture does not become the area that "capture the last area again" repeats.
    EXPECT_EQ(Capturer::lastArea, QRectF(1, 2, 30, 40));
}

TEST_F(InstantOcr, ATerminalListingIsCopiedRowByRow) {
    const TextScene scene = listing(true);
    QLabel terminal;
    terminal.setPixmap(QPixmap::fromImage(scene.image));
    terminal.setWindowFlag(Qt::FramelessWindowHint);
    terminal.setGeometry(300, 200, scene.image.width(), scene.image.height());
    terminal.show();
    ASSERT_TRUE(waitFor([&] { return terminal.isVisible(); }));
    spin(300);
    {
        UserActions user([&] {
            // The window's last column is 300 + width - 1, so ending at 300 + width - 3 stays 2
            // pixels inside, as the start does.
            drag({302, 202}, {300 + scene.image.width() - 3, 200 + scene.image.height() - 3});
        });
        AppLogic::shared().instantOCR(QStringLiteral("hotkey:⌃⌥⌘O"));
    }
    ASSERT_TRUE(
        waitFor([] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }, 20000));
    // One line per row, in order; a letter here and there may be misread.
    const QStringList pasted = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    // This has to stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(pasted.size(), scene.lines.size()) << QGuiApplication::clipboard()->text().toStdString();
    // A row of 80 characters may differ by 8 edits, and rows shorter than 30 may differ by 2.
    // simplified() reduces runs of spaces to one, so column padding is not counted as misread
    // letters.
    for (qsizetype i = 0; i < pasted.size(); ++i)
        EXPECT_LE(editDistance(pasted[i].simplified(), scene.lines[i]),
                  std::max<qsizetype>(2, scene.lines[i].size() / 10))
            << pasted[i].toStdString() << " / " << scene.lines[i].toStdString();
}

TEST_F(InstantOcr, CancelledSelectionTellsTheUser) {
    {
        UserActions user([] { xdo({"key", "Escape"}); });
        AppLogic::shared().instantOCR(QStringLiteral("menu"));
    }
    // There is no wait here, so the notice and the event must be in place by the time instantOCR
    // returns.
    EXPECT_EQ(noticeTitle(), QStringLiteral("You didn't select the area"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Failed to get screenshot image"));
}

// The running app as a user has it: its text hotkey over a slide whose title is 200 pixels high
// copies the title and the small lines under it.
TEST(InstantOcrProcess, ABigTitleIsCopiedByTheRunningApp) {
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    // The app is a separate process that reads these settings at its start, so they must be
    // written out before GlimraProcess is created.
    UserDefaults::standard().synchronize();
    const TextScene scene = slide(1500, 700, 200, false, QStringLiteral("Sales 2026"));
    const QRect area(100, 150, scene.image.width(), scene.image.height());
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(scene.image));
    shown.setWindowFlag(Qt::FramelessWindowHint);
    shown.setGeometry(area);
    shown.show();
    ASSERT_TRUE(waitFor([&] { return shown.isVisible(); }));
    spin(300);
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    // Read once the app is ready, so that a later change can be put down to the hotkey and not to
    // the start.
    const QByteArray before = xclipOut("UTF8_STRING");
    {
        // bottomRight() of a QRect is its last pixel, so taking 2 from it leaves the same margin
        // as at the top left.
        UserActions user([&] { drag(area.topLeft() + QPoint(2, 2), area.bottomRight() - QPoint(2, 2)); });
        xdo({"key", "ctrl+alt+super+o"});
        // The result of the wait is not checked: after a timeout the old clipboard text fails the
        // comparison below, which also prints the log.
        waitFor([&] { return xclipOut("UTF8_STRING") != before; }, 30000);
    }
    // No misread letter is allowed here, unlike in the terminal listing.
    EXPECT_EQ(QString::fromUtf8(xclipOut("UTF8_STRING")).toStdString(),
              scene.lines.join(QLatin1Char('\n')).toStdString())
        << glimra.log.toStdString();
}
