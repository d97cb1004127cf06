// Recognised text into the clipboard: the result path, the editor's entry and its limits.
#include "app/AppLogic.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

// Gives an empty string when there is no notice, so tests can poll it without checking the pointer
// first.
QString noticeTitle() {
    const Notifier& n = Notifier::shared();
    return n.customHeader ? n.customHeader->text() : QString();
}

QString noticeMessage() {
    const Notifier& n = Notifier::shared();
    return n.customMessage ? n.customMessage->text() : QString();
}

// Black on white with the size given in pixels, not points, so the letters come out equally large
// for the recogniser whatever the screen's resolution.
QImage rendered(const QString& text) {
    QImage image(900, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(20, 0, 880, 120), Qt::AlignVCenter, text);
    return image;
}

// Notices live in the editor window.
struct Reset {
    // The constructor gives each test the same start: breaks kept, no remembered text and a
    // clipboard reading "before". Tests compare with that word to see whether the clipboard was
    // touched.
    MainWindowController editor;
    Reset() {
        AppLogic::shared().winMain = &editor;
        Settings::shared().setOcrRemoveBreaks(false);
        AppLogic::shared().lastOCROriginal.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    // The hook is shared and would go on handing a test's image to whatever asks for the selection
    // later.
    ~Reset() { AppLogic::shared().selectedImageHook = nullptr; }
};

} // namespace

TEST(AppLogicOcr, NoticeShowsUpTo120CharactersOnOneLine) {
    EXPECT_EQ(AppLogic::recognizedTextPreview(QString(120, QLatin1Char('a'))),
              QString(120, QLatin1Char('a')));
    // A text over the limit is cut well below it: 107 characters and three dots make 110, not 120.
    EXPECT_EQ(AppLogic::recognizedTextPreview(QString(121, QLatin1Char('a'))),
              QString(107, QLatin1Char('a')) + QStringLiteral("..."));
    // The preview turns each break into a space, so two breaks give two spaces. The clipboard form
    // below joins a run of breaks into one space and keeps the spaces at both ends.
    EXPECT_EQ(AppLogic::recognizedTextPreview(QStringLiteral("one\n\ntwo")), QStringLiteral("one  two"));
    EXPECT_EQ(AppLogic::removeLineBreaks(QStringLiteral(" one\n\n\ntwo\nthree ")),
              QStringLiteral(" one two three "));
}

TEST(AppLogicOcr, BlankTextIsRefusedAndTheClipboardKept) {
    Reset reset;
    AppLogic::shared().handleRecognizedText(QStringLiteral("  \n \n"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(noticeTitle(), QStringLiteral("No text detected"));
    EXPECT_TRUE(AppLogic::shared().lastOCROriginal.isEmpty());
    // The event counts the raw text before any trimming: three spaces and two breaks make 5.
    EXPECT_EQ(lastEvent(QStringLiteral("ocr")).value(QStringLiteral("length")).toInt(), 5);
}

// The notice's button switches the clipboard between the joined form and the original. It needs
// the remembered original for the way back, as the joined text no longer tells where the breaks
// were.
TEST(AppLogicOcr, BreaksAreKeptOrCutAndTheButtonSwitchesForm) {
    Reset reset;
    AppLogic& hub = AppLogic::shared();
    hub.handleRecognizedText(QStringLiteral("first line\n\nsecond line"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first line\n\nsecond line"));
    EXPECT_EQ(noticeTitle(), QStringLiteral("Text copied to the clipboard"));
    ASSERT_TRUE(Notifier::shared().customButton);
    EXPECT_EQ(Notifier::shared().customButton->text(), QStringLiteral("Cut Breaks"));

    Notifier::shared().customButton->click();
    ASSERT_TRUE(waitFor(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("first line second line"); }));
    EXPECT_TRUE(waitFor([] { return noticeTitle() == QStringLiteral("Text without line breaks copied"); }));
    // Looked up again through the notifier, because a new notice has taken the place of the one
    // that was clicked.
    ASSERT_TRUE(Notifier::shared().customButton);
    EXPECT_EQ(Notifier::shared().customButton->text(), QStringLiteral("Add Breaks"));
    Notifier::shared().customButton->click();
    EXPECT_TRUE(waitFor(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("first line\n\nsecond line"); }));

    // With the setting on, the clipboard gets the joined form at once.
    Settings::shared().setOcrRemoveBreaks(true);
    hub.handleRecognizedText(QStringLiteral("a\nb"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a b"));
    // The original is kept even though the clipboard got the joined form, so the breaks can still
    // be brought back.
    EXPECT_EQ(hub.lastOCROriginal, QStringLiteral("a\nb"));
    EXPECT_EQ(noticeTitle(), QStringLiteral("Text without line breaks copied"));
    Settings::shared().setOcrRemoveBreaks(false);
}

TEST(AppLogicOcr, EditorSelectionIsRecognisedIntoTheClipboard) {
    Reset reset;
    AppLogic& hub = AppLogic::shared();
    // Stands in for the editor's selection, so the test decides which image is recognised.
    hub.selectedImageHook = [] {
        return std::optional<QImage>(rendered(QStringLiteral("Glimra reads 42 words")));
    };
    hub.recognizeText();
    // Recognition takes time, so this waits for any change of the clipboard. The exact text is
    // compared afterwards, and a misread word then shows up in the failure message.
    ASSERT_TRUE(
        waitFor([] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }, 20000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Glimra reads 42 words"));
    EXPECT_EQ(noticeMessage(), QStringLiteral("Glimra reads 42 words"));
    EXPECT_FALSE(lastEvent(QStringLiteral("ocr")).value(QStringLiteral("timer")).toString().isEmpty());
}

// The limits hold for each side and include the limit itself: 6000 x 3000 is read, while 6001 x
// 100 is refused although it has far fewer pixels.
TEST(AppLogicOcr, EditorAreaLimits) {
    Reset reset;
    AppLogic& hub = AppLogic::shared();
    // Alerts are modal: note what they say and answer them.
    QStringList alerts;
    // Runs while an alert blocks recognizeText in its own event loop; without it the refused cases
    // would never return. It is local, so it stops with the test.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        alerts << box->text();
        box->buttons().first()->click();
    });
    poll.start(20);
    const struct {
        QSize size;
        bool refused;
    } cases[] = {{{6000, 3000}, false}, {{6001, 100}, true}, {{100, 3001}, true}};
    for (const auto& c : cases) {
        alerts.clear();
        // Set anew for each case, since the check at the end of the loop relies on it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        Notifier::shared().hideNow();
        QImage blank(c.size, QImage::Format_RGB32);
        blank.fill(Qt::white);
        // The image is captured by value because the hook stays set after this round's local image
        // is gone.
        hub.selectedImageHook = [blank] { return std::optional<QImage>(blank); };
        hub.recognizeText();
        if (c.refused) {
            EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 3000)) << c.size.width();
            EXPECT_EQ(alerts, QStringList{QStringLiteral("Area is too large")});
            // The event carries the prefix "OCR: ", which the alert shown to the user does not
            // have.
            EXPECT_EQ(lastEvent(QStringLiteral("alert")).value(QStringLiteral("message")).toString(),
                      QStringLiteral("OCR: Area is too large"));
        } else {
            // A blank page within the limits is read, and reads as nothing.
            EXPECT_TRUE(waitFor([] { return noticeTitle() == QStringLiteral("No text detected"); }, 20000));
            EXPECT_TRUE(alerts.isEmpty());
        }
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }
    // An empty selection does nothing at all.
    alerts.clear();
    // Earlier cases have recorded events already, so the check compares counts and does not look
    // for an empty log.
    const int before = test::countEvents(QStringLiteral("ocr"));
    hub.selectedImageHook = [] { return std::optional<QImage>(); };
    hub.recognizeText();
    // Nothing is expected to happen, so there is no condition to wait for, only a fixed time in
    // which a wrong reaction could show.
    test::spin(300);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(test::countEvents(QStringLiteral("ocr")), before);
}
