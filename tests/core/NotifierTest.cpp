/*
 * Drives the notifier and its modal dialogs and checks what a user would see. Most notice tests
 * build a Fixture, whose hand-moved clock replaces real time: notify or warn sets the timers,
 * advance runs them, and the test then reads the window and the state string. Dialog tests first
 * arm a polling timer with whenDialogShows and then open the dialog, so the answer comes from
 * inside the event loop that shows it. Settings and telemetry are shared objects, so the test that
 * uses them sets its own type and counts events from a baseline.
 */
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

using namespace glimra;
using glimra::test::waitFor;

namespace {

// Time that moves only when the test says so.
class ManualClock final : public NoticeClock {
public:
    double now() const override { return t; }
    int after(double seconds, std::function<void()> body) override {
        // Handles start at 1, so 0 is never given out.
        timers[++last] = {t + seconds, std::move(body)};
        return last;
    }
    // Erasing a handle that has already run or never existed does nothing, so a late cancel is
    // harmless.
    void cancel(int handle) override { timers.erase(handle); }
    void advance(double seconds) {
        const double end = t + seconds;
        for (;;) {
            // Searches for the earliest timer that is due by the end. The strict comparison keeps
            // the lower handle on a tie, so timers for the same moment run in the order they were
            // set.
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.first <= end + 1e-9 &&
                    (next == timers.end() || it->second.first < next->second.first))
                    next = it;
            if (next == timers.end()) break;
            // The clock stands at the timer's own due time while its body runs, so a timer set by
            // the body counts from there. With a hide due at 3.0 s and a step of 10 s, a fade of
            // 0.2 s started by the hide ends at 3.2 s and still runs within the same step.
            t = next->second.first;
            auto body = std::move(next->second.second);
            // The entry goes before the body runs, because the body may add or cancel timers and
            // change the map.
            timers.erase(next);
            body();
        }
        t = end;
    }
    double t = 1.7e9;
    int last = 0;
    std::map<int, std::pair<double, std::function<void()>>> timers;
};

// The members are destroyed in reverse order, so the notifier goes before the editor whose view it
// borrows. The view source captures this, so a Fixture must stay where it was built.
struct Fixture {
    MainWindowController editor;
    ManualClock* clock = nullptr;
    std::unique_ptr<Notifier> notifier;

    Fixture() {
        auto c = std::make_unique<ManualClock>();
        // The notifier takes ownership of the clock. The raw pointer is taken before the move and
        // is valid as long as the notifier lives.
        clock = c.get();
        notifier = std::make_unique<Notifier>(std::move(c));
        notifier->noticeViewSource = [this]() -> QWidget* { return editor.viewNotification; };
    }
    bool visible() const { return notifier->winNotifier && notifier->winNotifier->isVisible(); }
};

} // namespace

TEST(Notifier, NoticeSlidesToTheTopRightOfTheScreen) {
    Fixture f;
    f.notifier->notify(QStringLiteral("Saved"), QStringLiteral("Click to open in Files"));
    ASSERT_TRUE(f.visible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside the rectangle, hence the + 1. On an area 1920 wide
    // starting at 0, right() is 1919 and the notice starts at 1920 - 422 = 1498.
    const QRect expected(area.right() + 1 - 422, area.top(), 422, 122);
    EXPECT_EQ(f.notifier->shownGeometry(), expected);
    // It starts above the top edge and slides down.
    EXPECT_LT(f.notifier->winNotifier->y(), area.top());
    EXPECT_TRUE(waitFor([&] { return f.notifier->winNotifier->geometry() == expected; }, 2000));
    EXPECT_EQ(f.notifier->customHeader->text(), QStringLiteral("Saved"));
    EXPECT_EQ(f.notifier->customMessage->text(), QStringLiteral("Click to open in Files"));
    EXPECT_TRUE(f.notifier->winNotifier->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(f.notifier->winNotifier->windowFlags() & Qt::FramelessWindowHint);
    // No button title was passed, so the button is hidden. isVisibleTo asks about the button
    // relative to its window, whatever the state of the window itself.
    EXPECT_FALSE(f.notifier->customButton->isVisibleTo(f.notifier->winNotifier.get()));
}

TEST(Notifier, HideTimings) {
    const struct {
        const char* name;
        bool warning;
        std::optional<double> duration;
        double hidesAt; // 0: stays
    } cases[] = {
        {"default", false, std::nullopt, 3.0},
        {"warning", true, std::nullopt, 5.0},
        {"seven", false, 7.0, 7.0},
        {"stays", false, 0.0, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.warning)
            f.notifier->warn(QStringLiteral("Careful"), QStringLiteral("message"));
        else
            f.notifier->notify(QStringLiteral("Note"), QStringLiteral("message"), std::nullopt, std::nullopt,
                               c.duration);
        ASSERT_TRUE(f.visible()) << c.name;
        if (c.hidesAt == 0) {
            f.clock->advance(3600);
            EXPECT_TRUE(f.visible()) << c.name;
            // A duration of 0 sets no deadline, so the state stays "shown" even after an hour. The
            // timed cases below read "closing" from the start, while the notice is still fully up.
            EXPECT_EQ(f.notifier->state, QStringLiteral("shown")) << c.name;
            continue;
        }
        EXPECT_EQ(f.notifier->state, QStringLiteral("closing")) << c.name;
        // For the default case the checks fall at 2.99 s (still up), 3.19 s (still fading) and
        // 3.21 s (closed, as 3.0 + 0.2 has passed).
        f.clock->advance(c.hidesAt - 0.01);
        EXPECT_TRUE(f.visible()) << c.name;
        // The fade starts at the deadline, the window closes 0.2 s later.
        f.clock->advance(0.01 + 0.19);
        EXPECT_TRUE(f.visible()) << c.name;
        f.clock->advance(0.02);
        EXPECT_FALSE(f.visible()) << c.name;
        EXPECT_EQ(f.notifier->state, QStringLiteral("hidden")) << c.name;
        // The fade must not leave the window transparent, since the same window serves the next
        // notice.
        EXPECT_DOUBLE_EQ(f.notifier->winNotifier->windowOpacity(), 1.0) << c.name;
    }
}

TEST(Notifier, PointerOverTheNoticeKeepsIt) {
    Fixture f;
    f.notifier->notify(QStringLiteral("Note"), QStringLiteral("message"));
    // The pointer events go to this child of the notice view, which is looked up by its object
    // name.
    QWidget* listener = f.editor.viewNotification->findChild<QWidget*>(QStringLiteral("listener"));
    ASSERT_NE(listener, nullptr);
    // The pointer arrives at 2.0 s, before the default deadline of 3.0 s, so the 60 s that follow
    // would close the notice if entering did not cancel the hide.
    f.clock->advance(2.0);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(listener, &enter);
    f.clock->advance(60);
    EXPECT_TRUE(f.visible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(listener, &leave);
    // Leaving starts a new and shorter wait: the notice is still there after 0.79 s and gone after
    // 1.01 s, which includes the fade.
    f.clock->advance(0.79);
    EXPECT_TRUE(f.visible());
    f.clock->advance(0.01 + 0.21);
    EXPECT_FALSE(f.visible());
}

TEST(Notifier, ButtonRunsTheActionAndHides) {
    Fixture f;
    int runs = 0;
    // The duration of 0 rules out a timed hide, so only the click can close the notice.
    f.notifier->notify(QStringLiteral("Uploaded"), QStringLiteral("Link copied"), std::nullopt,
                       QStringLiteral("Open"), 0.0, [&] { ++runs; });
    ASSERT_TRUE(f.notifier->customButton->isVisibleTo(f.notifier->winNotifier.get()));
    EXPECT_EQ(f.notifier->customButton->text(), QStringLiteral("Open"));
    f.notifier->customButton->click();
    EXPECT_EQ(runs, 1);
    // The clock has not moved since the click, so this hide goes without the timed fade.
    EXPECT_FALSE(f.visible());
    EXPECT_EQ(f.notifier->state, QStringLiteral("hidden"));
    // The action stays stored; a later warning does not replace it.
    f.notifier->warn(QStringLiteral("w"), QStringLiteral("m"));
    ASSERT_TRUE(f.notifier->notificationAction);
    f.notifier->notificationAction();
    EXPECT_EQ(runs, 2);
}

TEST(Notifier, SwatchOrIcon) {
    Fixture f;
    QWidget* window = nullptr;
    f.notifier->notify(QStringLiteral("Colour copied"), QStringLiteral("#F44723"), QColor(0xF4, 0x47, 0x23));
    // The window is read only after the first notify. The same pointer serves the checks after the
    // warning, which reuses that window.
    window = f.notifier->winNotifier.get();
    EXPECT_TRUE(f.notifier->customBox->isVisibleTo(window));
    EXPECT_FALSE(f.notifier->customImage->isVisibleTo(window));
    f.notifier->warn(QStringLiteral("Careful"), QStringLiteral("m"));
    EXPECT_FALSE(f.notifier->customBox->isVisibleTo(window));
    EXPECT_TRUE(f.notifier->customImage->isVisibleTo(window));
    EXPECT_FALSE(f.notifier->customImage->pixmap().isNull());
}

TEST(Notifier, KeepShownAndHideNow) {
    Fixture f;
    f.notifier->notify(QStringLiteral("Downloading New Version"), QStringLiteral("Sit tight"));
    f.notifier->keepShown();
    EXPECT_EQ(f.notifier->state, QStringLiteral("shown"));
    // Ten seconds is well past the default 3.0 s and its fade, so keepShown must have cancelled
    // the pending hide.
    f.clock->advance(10);
    EXPECT_TRUE(f.visible());
    f.notifier->hideNow();
    EXPECT_FALSE(f.visible());
    EXPECT_EQ(f.notifier->state, QStringLiteral("hidden"));
    // The window closed by hideNow keeps its content, and keepShown alone can bring it back.
    f.notifier->keepShown();
    EXPECT_TRUE(f.visible());
}

TEST(Notifier, NoneShowsNothingButKeepsTheAction) {
    Settings::shared().setNotificationType(QStringLiteral("none"));
    Fixture f;
    // A baseline rather than zero, because the shared telemetry may already hold events.
    const int before = int(Telemetry::shared().events().size());
    bool ran = false;
    f.notifier->notify(QStringLiteral("t"), QStringLiteral("m"), std::nullopt, std::nullopt, std::nullopt,
                       [&] { ran = true; });
    f.notifier->warn(QStringLiteral("t"), QStringLiteral("m"));
    EXPECT_FALSE(f.visible());
    EXPECT_EQ(int(Telemetry::shared().events().size()), before);
    ASSERT_TRUE(f.notifier->notificationAction);
    f.notifier->notificationAction();
    EXPECT_TRUE(ran);
}

TEST(Notifier, WithoutEditorWindowNothingIsShown) {
    // The notifier owns the clock from the next line on, so nothing here deletes it.
    ManualClock* clock = new ManualClock;
    Notifier notifier{std::unique_ptr<NoticeClock>(clock)};
    notifier.notify(QStringLiteral("t"), QStringLiteral("m"));
    // With no view source there is no content to show: the window object exists but stays hidden.
    EXPECT_TRUE(notifier.winNotifier);
    EXPECT_FALSE(notifier.winNotifier->isVisible());
}

// Dialogs: answer them from a timer, as a user would.

namespace {

// Call this before opening the dialog. A modal call blocks its caller, but its nested event loop
// still fires timers, so the poll finds the box and answers it from there. What act refers to must
// outlive the dialog.
void whenDialogShows(std::function<void(QMessageBox*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The timer stops before act runs, since act may let events through and would
            // otherwise be called again. deleteLater is needed because this code runs inside the
            // timer's own signal.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(20);
}

// Matches the whole label exactly and returns null when there is no such button.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Sends the press straight to the given widget and returns once it was handled, without regard to
// the focus. No release follows.
void press(QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
}

} // namespace

TEST(NotifierDialogs, AskHasNoDefaultAnswer) {
    // Starts at 0, which is neither button, so the 2 at the end proves that the callback ran and
    // that "Close", the second label, was chosen.
    int answer = 0;
    QString windowTitle, text;
    whenDialogShows([&](QMessageBox* box) {
        windowTitle = box->windowTitle();
        text = box->text();
        press(box, Qt::Key_Return);
        press(box, Qt::Key_Escape);
        // Still open after Return and Escape.
        QTimer::singleShot(50, box, [box] {
            // The click is made only if neither key closed the box. With the box as context
            // object, the call is dropped should the box be destroyed first.
            if (box->isVisible()) buttonNamed(box, QStringLiteral("Close"))->click();
        });
    });
    Notifier::askModal(QStringLiteral("Quit"), QStringLiteral("Close"),
                       QStringLiteral("Red pill or blue pill?"), QStringLiteral("m"),
                       [&](int a) { answer = a; });
    EXPECT_EQ(answer, 2);
    // The question is the dialog's text, where no window manager cuts it; the title bar names us.
    EXPECT_EQ(text, QStringLiteral("Red pill or blue pill?"));
    EXPECT_EQ(windowTitle, QStringLiteral("Glimra"));
}

TEST(NotifierDialogs, ConfirmAndAlert) {
    // The optional tells "not called" from "answered no", which a plain bool starting at false
    // could not.
    std::optional<bool> answer;
    whenDialogShows([](QMessageBox* box) { buttonNamed(box, QStringLiteral("Cancel"))->click(); });
    Notifier::confirmModal(QStringLiteral("Update?"), QStringLiteral("m"), [&](bool a) { answer = a; });
    EXPECT_EQ(answer, false);
    // Return presses the confirming button here, unlike in askModal, which has no default.
    whenDialogShows([](QMessageBox* box) { press(box, Qt::Key_Return); });
    Notifier::confirmModal(QStringLiteral("Update?"), QStringLiteral("m"), [&](bool a) { answer = a; });
    EXPECT_EQ(answer, true);

    bool done = false;
    whenDialogShows([](QMessageBox* box) { buttonNamed(box, QStringLiteral("OK"))->click(); });
    Notifier::alert(QStringLiteral("Glimra needs permission"), QStringLiteral("m"), [&] { done = true; });
    // The call returns before the dialog has been answered. waitFor below gives the queued dialog
    // its chance to appear and be answered.
    EXPECT_FALSE(done); // queued
    EXPECT_TRUE(waitFor([&] { return done; }, 3000));
}

TEST(NotifierDialogs, PromptReturnsTheTextOnlyOnOK) {
    // Cancel drops the edited text and gives an empty string, the same result as OK on an empty
    // field, so a caller cannot tell the two apart.
    const struct {
        const char* typed;
        const char* button;
        const char* result;
    } cases[] = {{"token-123", "OK", "token-123"}, {"edited", "Cancel", ""}, {"", "OK", ""}};
    for (const auto& c : cases) {
        whenDialogShows([&c](QMessageBox* box) {
            auto* field = box->findChild<QLineEdit*>(QStringLiteral("promptField"));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), QStringLiteral("default"));
            field->setText(QString::fromLatin1(c.typed));
            buttonNamed(box, QString::fromLatin1(c.button))->click();
        });
        EXPECT_EQ(
            Notifier::promptText(QStringLiteral("Token"), QStringLiteral("m"), QStringLiteral("default")),
            QString::fromLatin1(c.result))
            << c.button;
    }
}

TEST(NotifierDialogs, PopoverSizesAndReuse) {
    Notifier notifier;
    QWidget sender;
    sender.resize(40, 20);
    sender.show();
    notifier.popover(&sender, QString(), QStringLiteral("Click the image to start editing it"));
    ASSERT_TRUE(notifier.popoverHelper);
    EXPECT_EQ(notifier.popoverHelper->width(), 280);
    auto* text = notifier.popoverControllerHelper->findChild<QTextEdit*>(QStringLiteral("popoverText"));
    ASSERT_NE(text, nullptr);
    // Text hints have a fixed width of 280 and take their height from the text, plus 40 for the
    // space around it.
    EXPECT_EQ(notifier.popoverHelper->height(), text->height() + 40);
    EXPECT_GT(text->height(), 0);

    // A missing image keeps the 200 x 150 frame; the earlier text is gone.
    notifier.popover(&sender, QStringLiteral("no-such-image"), QString());
    // Images get 20 more in each direction: 200 x 150 becomes 220 x 170, and the 24 x 24 logo
    // below becomes 44 x 44.
    EXPECT_EQ(notifier.popoverHelper->size(), QSize(220, 170));
    // The old text view must be gone as soon as the call returns, not at some later turn of the
    // event loop.
    EXPECT_EQ(notifier.popoverControllerHelper->findChild<QTextEdit*>(), nullptr);
    EXPECT_NE(notifier.popoverControllerHelper->findChild<QLabel*>(QStringLiteral("popoverImage")), nullptr);
    notifier.popover(&sender, QStringLiteral("24-notification-logo"), QString());
    EXPECT_EQ(notifier.popoverHelper->size(), QSize(44, 44));
}

// Keys typed into the prompt reach the text field, wherever the dialog put its focus:
// a token that starts with a space must not press the default button.
TEST(NotifierDialogs, PromptTakesTypedKeysInItsField) {
    whenDialogShows([](QMessageBox* box) {
        const auto type = [box](int key, const QString& text) {
            // The target is looked up anew for each key, because a key may move the focus. The box
            // itself serves when no child has it.
            QWidget* target = box->focusWidget() ? box->focusWidget() : box;
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(target, &down);
            // The release matters: a focused button is clicked when Space is released, so a press
            // alone would not show the mistake.
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(target, &up);
        };
        // End drops any selection and puts the cursor after "ab", so the keys add to the default
        // text: "ab", then " ", then "t" gives "ab t".
        type(Qt::Key_End, {});
        type(Qt::Key_Space, QStringLiteral(" "));
        type(Qt::Key_T, QStringLiteral("t"));
        // If the space had closed the box, Return is not sent to it and the wrong result shows in
        // the comparison below.
        if (box->isVisible()) type(Qt::Key_Return, QStringLiteral("\r"));
    });
    EXPECT_EQ(Notifier::promptText(QStringLiteral("Token"), QStringLiteral("m"), QStringLiteral("ab")),
              QStringLiteral("ab t"));
}
