// The URL command table: warnings, the master switch, and the settings commands that must be
// confirmed by the user before anything is stored.
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::waitFor;

namespace {

// Answers the next confirmation dialog with the button titled `answer`; keeps its text.
struct DialogAnswer {
    // Main and informative text joined by a newline, so a case can search both at once.
    QString text;
    bool seen = false;
    // Create this before sending the command, so the timer is already running when the dialog's
    // event loop starts. The object must live until a dialog has been answered, because the timer
    // writes through `this`.
    explicit DialogAnswer(const QString& answer) {
        // Owned by the application, not by this object; it deletes itself after the first message
        // box it meets.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [this, poll, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No modal window, or one that is not a message box: keep polling.
            if (!box) return;
            // The text is taken before the click, which can close the box.
            text = box->text() + QLatin1Char('\n') + box->informativeText();
            seen = true;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) b->click();
            poll->deleteLater();
        });
        poll->start(20);
    }
};

// Enters behind the URL parser, so value and parameters arrive exactly as given. The host is the
// part before the first slash: "settings/token" gives "settings".
void url(const QString& command, const std::optional<QString>& value = std::nullopt,
         const QMap<QString, QString>& parameters = {}) {
    AppLogic::shared().handleURLCommand(command.section(QLatin1Char('/'), 0, 0), command, value, parameters);
}

// Empty as long as no notice has created the label.
QString header() {
    return Notifier::shared().customHeader ? Notifier::shared().customHeader->text() : QString();
}
QString message() {
    return Notifier::shared().customMessage ? Notifier::shared().customMessage->text() : QString();
}

} // namespace

TEST(AppLogicUrl, WarningsForUnknownCommandsThenListsAndMissingFeatures) {
    MainWindowController editor;
    AppLogic::shared();
    // Neighbouring rows expect different headers, so a notice left over from the row before cannot
    // satisfy the next one.
    const struct {
        const char* command;
        QMap<QString, QString> parameters;
        const char* header;
        const char* message; // "" to skip
    } cases[] = {
        {"no/such", {}, "Glimra: command is not recognized", "Unknown URL Scheme command:\nno/such"},
        // No selection tool runs here: the selection comes back empty.
        {"ocr", {}, "You didn't select the area", ""},
        {"lib",
         {},
         "Not available in this version",
         "The screenshot library is not part of this Glimra build yet."},
        {"grab/append", {}, "No Screenshot", "Take a screenshot before adding a capture to it"},
        {"uploads", {}, "Can't open past uploads ", ""},
        {"settings/token",
         {},
         "Glimra: no valid token provided",
         "URL Scheme command failed:\nsettings/token"},
        // An unknown "then" warns; the command still runs (here: its own warning follows).
        {"no/such", {{"then", "upload"}}, "Glimra: command is not recognized", ""},
    };
    for (const auto& c : cases) {
        // No value is passed, which is why "settings/token" is expected to report an invalid
        // token.
        url(QLatin1String(c.command), std::nullopt, c.parameters);
        EXPECT_EQ(header(), QLatin1String(c.header)) << c.command;
        if (*c.message) {
            EXPECT_EQ(message(), QLatin1String(c.message)) << c.command;
        }
    }
}

TEST(AppLogicUrl, AHugeUnknownCommandKeepsTheNoticeItsSize) {
    MainWindowController editor;
    Notifier::shared().winNotifier.reset(); // notices show in this editor
    AppLogic::shared();
    // 100003 characters without a space, so word wrapping finds no place to break the long run.
    const QString command = QStringLiteral("no/") + QString(100000, QLatin1Char('x'));
    url(command);
    EXPECT_EQ(header(), QStringLiteral("Glimra: command is not recognized"));
    EXPECT_TRUE(message().startsWith(QStringLiteral("Unknown URL Scheme command:\nno/xxx")));
    // The start of the command must survive while the rest is cut, well below the length that was
    // sent.
    EXPECT_LT(message().size(), 1000);
    ASSERT_TRUE(Notifier::shared().winNotifier);
    QWidget* window = Notifier::shared().winNotifier.get();
    // Applies the pending layout now, so the size hints below belong to the new text.
    window->layout()->activate();
    // The minimum is checked apart from the current width, because a long unbreakable label would
    // force the window wider through its minimum size.
    EXPECT_LE(window->minimumSizeHint().width(), Notifier::windowWidth);
    EXPECT_LE(window->width(), Notifier::windowWidth);
    EXPECT_LE(Notifier::shared().customMessage->sizeHint().width(), Notifier::windowWidth);
}

TEST(AppLogicUrl, DeeplinksOffStopAllButTheCompanion) {
    MainWindowController editor;
    AppLogic& hub = AppLogic::shared();
    QStringList companion;
    // Refers to a local list while the hub is shared, hence the reset at the end of the test.
    hub.companionHook = [&](const QString& command, const std::optional<QString>&) { companion << command; };
    Settings::shared().setAllowDeeplinks(false);
    // The "dorv" host still gets through with the switch off; the commands after it do not.
    hub.handleURLCommand(QStringLiteral("dorv"), QStringLiteral("dorv/connect"), QStringLiteral("x"), {});
    EXPECT_EQ(companion, QStringList{QStringLiteral("dorv/connect")});
    url(QStringLiteral("show"));
    EXPECT_EQ(header(), QStringLiteral("Glimra: URL Scheme (deeplinks) is disabled"));
    // That something does not happen can only be seen after giving the event loop time to do it.
    test::spin(100);
    EXPECT_FALSE(editor.isVisible());
    url(QStringLiteral("settings/library/enable"));
    test::spin(200);
    EXPECT_FALSE(Settings::shared().libEnabled());
    hub.companionHook = nullptr;
}

TEST(AppLogicUrl, TokenIsStoredOnlyAfterTheUserAgrees) {
    MainWindowController editor;
    AppLogic::shared();
    // The stored form has no dashes: 14 characters typed become 12. Dialog and notice show only
    // the last four, here behind eight asterisks.
    const QString token = QStringLiteral("abcdEFGH1234");
    {
        DialogAnswer answer(QStringLiteral("Cancel"));
        url(QStringLiteral("settings/token"), QStringLiteral("abcd-EFGH-1234"));
        ASSERT_TRUE(waitFor([&] { return answer.seen; }, 3000));
        EXPECT_TRUE(answer.text.contains(QStringLiteral("set the upload token to ********1234")))
            << answer.text.toStdString();
        // Seeing the dialog is not enough; this gives the code after Cancel time to run before the
        // token is checked.
        test::spin(50);
        EXPECT_TRUE(Settings::shared().token().isEmpty());
    }
    {
        DialogAnswer answer(QStringLiteral("Ok"));
        url(QStringLiteral("settings/token"), QStringLiteral("abcd-EFGH-1234"));
        ASSERT_TRUE(waitFor([&] { return Settings::shared().token() == token; }, 3000));
        EXPECT_EQ(header(), QStringLiteral("Token Updated"));
        EXPECT_EQ(message(), QStringLiteral("New token is applied successfully: ********1234"));
    }
    // 37 letters and digits is too long; "NONE" is no removal.
    for (const QString& bad :
         {QString(37, QLatin1Char('a')), QStringLiteral("NONE"), QStringLiteral("short")}) {
        // The header reads the same for all three values, so the unchanged token is checked each
        // time too. "NONE" differs from the removal word "none" only in case.
        url(QStringLiteral("settings/token"), bad);
        EXPECT_EQ(header(), QStringLiteral("Glimra: no valid token provided")) << bad.toStdString();
        EXPECT_EQ(Settings::shared().token(), token);
    }
    {
        // Removing a token needs the user's consent just as setting one does.
        DialogAnswer answer(QStringLiteral("Ok"));
        url(QStringLiteral("settings/token"), QStringLiteral("none"));
        ASSERT_TRUE(waitFor([&] { return Settings::shared().token().isEmpty(); }, 3000));
        EXPECT_TRUE(answer.text.contains(QStringLiteral("remove the upload token")));
        EXPECT_EQ(header(), QStringLiteral("Token Was Removed"));
    }
}

TEST(AppLogicUrl, LibraryLimitAndSwitchesAreBoundedAndConfirmed) {
    MainWindowController editor;
    AppLogic::shared();
    // Compared with the value found at the start, so the test does not depend on a particular
    // default.
    const int before = Settings::shared().libLimit();
    // Unreadable, zero or negative: nothing, not even a question.
    for (const char* v : {"0", "-5", "many", "5 0", "+"}) {
        url(QStringLiteral("settings/library/limit"), QLatin1String(v));
        // Time for a question to open, so that finding no modal window means something.
        test::spin(60);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << v;
    }
    // Too large, also past what any number holds: said, not ignored.
    for (const char* v : {"2000000", "99999999999999999999999", "9223372036854775808"}) {
        // All three values expect the same header, so the old text is cleared first; otherwise the
        // first warning would satisfy the later rounds.
        if (Notifier::shared().customHeader) Notifier::shared().customHeader->clear();
        // 2000000 is an ordinary number above the limit, while 9223372036854775808 is one more
        // than a signed 64-bit integer can hold. Both must end in the same warning, so a failed
        // conversion caused by overflow is not treated like "many".
        url(QStringLiteral("settings/library/limit"), QLatin1String(v));
        EXPECT_EQ(header(), QStringLiteral("Glimra: library limit out of range")) << v;
        EXPECT_EQ(Settings::shared().libLimit(), before) << v;
    }
    {
        DialogAnswer answer(QStringLiteral("Ok"));
        // A leading plus is accepted when digits follow; the bare "+" above is not a number.
        url(QStringLiteral("settings/library/limit"), QStringLiteral("+500"));
        ASSERT_TRUE(waitFor([&] { return Settings::shared().libLimit() == 500; }, 3000));
        EXPECT_TRUE(answer.text.contains(QStringLiteral("keep at most 500 screenshots")));
    }
    // The menu has to be built before its item can be inspected; the item starts hidden.
    StatusMenu::shared().buildStatusMenu();
    ASSERT_TRUE(StatusMenu::shared().itemScrollingManual);
    EXPECT_FALSE(StatusMenu::shared().itemScrollingManual->isVisible());
    {
        DialogAnswer answer(QStringLiteral("Ok"));
        url(QStringLiteral("settings/scrolling/manual/enable"));
        ASSERT_TRUE(waitFor([&] { return Settings::shared().scrollingManualEnabled(); }, 3000));
        // Checked without another wait: the menu item must already be shown once the setting reads
        // as on.
        EXPECT_TRUE(StatusMenu::shared().itemScrollingManual->isVisible());
    }
    {
        DialogAnswer answer(QStringLiteral("Cancel"));
        url(QStringLiteral("settings/scrolling/manual/disable"));
        ASSERT_TRUE(waitFor([&] { return answer.seen; }, 3000));
        test::spin(50);
        // The setting was turned on in the block before, so a cancelled "disable" has to leave it
        // on.
        EXPECT_TRUE(Settings::shared().scrollingManualEnabled());
    }
}

TEST(AppLogicUrl, DelayIsReadAsANumberAndBounded) {
    // The whole text must be a finite number, otherwise the delay falls back to 3 seconds:
    // "5&then=copy" gives 3, not 5, and "inf" gives 3, not the maximum. Readable numbers are
    // clamped to 0 through 3600, so -5 becomes 0 and 1e9 becomes 3600.
    const struct {
        std::optional<QString> value;
        double seconds;
    } cases[] = {{QStringLiteral("5"), 5},  {QStringLiteral("2.5"), 2.5},       {QStringLiteral("1e1"), 10},
                 {std::nullopt, 3},         {QStringLiteral("5&then=copy"), 3}, {QStringLiteral("2,5"), 3},
                 {QStringLiteral("-5"), 0}, {QStringLiteral("1e9"), 3600},      {QStringLiteral("nan"), 3},
                 {QStringLiteral("inf"), 3}};
    for (const auto& c : cases)
        EXPECT_EQ(AppLogic::delaySeconds(c.value), c.seconds) << c.value.value_or("none").toStdString();
}
