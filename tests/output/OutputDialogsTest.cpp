// The dialogs of the output road, driven the way a user would: shown modally, then
// answered from a timer.
#include "output/QuitOrClose.h"
#include "output/SaveAsDialog.h"
#include "output/ScreenshotFolder.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Arms an answer for a modal dialog that does not exist yet. The call that opens the dialog blocks
// in its own event loop, so this must come before it; the 10 ms timer keeps firing inside that
// loop until the active modal widget is a Dialog. A modal widget of another type is left alone and
// polling goes on. An armed answer stays pending until such a dialog appears, so pair each call
// with one dialog.
template <class Dialog> void whenShown(std::function<void(Dialog*)> act) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so a tick delivered while act handles events cannot answer
            // twice. The timer is deleted later because this lambda belongs to its connection and
            // is still running.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

// mkpath creates missing parents and also succeeds when the folder exists. A separate name per
// case keeps their files apart.
QString folder(const QString& name) {
    const QString path = test::sandbox() + QStringLiteral("/dialogs/") + name;
    QDir().mkpath(path);
    return path;
}

} // namespace

TEST(SaveAsDialog, ProposedNamePicksTheFormatAndPickingChangesTheName) {
    // The extension decides regardless of case, jpg and jpeg share one format name, and a name
    // without an extension falls back to png.
    EXPECT_EQ(SaveAsDialog::formatFor(QStringLiteral("shot.JPG")), QStringLiteral("jpeg"));
    EXPECT_EQ(SaveAsDialog::formatFor(QStringLiteral("shot.jpeg")), QStringLiteral("jpeg"));
    EXPECT_EQ(SaveAsDialog::formatFor(QStringLiteral("shot.png")), QStringLiteral("png"));
    EXPECT_EQ(SaveAsDialog::formatFor(QStringLiteral("SCR-20240107-njac")), QStringLiteral("png"));

    std::unique_ptr<QFileDialog> dialog(
        SaveAsDialog::create(folder(QStringLiteral("a")), QStringLiteral("shot.JPG"), nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save As"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save"));
    EXPECT_EQ(SaveAsDialog::pickedFormat(*dialog), QStringLiteral("jpeg"));
    dialog->show();
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(combo && edit);
    EXPECT_EQ(edit->text(), QStringLiteral("shot.JPG"));
    // setCurrentIndex alone does not emit activated, which Qt keeps for choices made by a user, so
    // the signal is emitted by hand.
    combo->setCurrentIndex(0);
    Q_EMIT combo->activated(0); // the user picks "png"
    EXPECT_EQ(SaveAsDialog::pickedFormat(*dialog), QStringLiteral("png"));
    EXPECT_EQ(edit->text(), QStringLiteral("shot.png"));
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    // The format's own name becomes the extension, so going back to jpeg gives shot.jpeg and not
    // the original shot.JPG.
    EXPECT_EQ(edit->text(), QStringLiteral("shot.jpeg"));
}

TEST(SaveAsDialog, RunReturnsTheChosenFileAndCancelNothing) {
    const QString dir = folder(QStringLiteral("b"));
    whenShown<QFileDialog>([](QFileDialog* d) {
        // The typed name has no extension. The proposed SCR-1.jpg has already set the format to
        // jpeg, so the result below is mine.jpeg.
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("mine"));
        // QFileDialog declares accept protected while QDialog has it public. The cast makes the
        // call compile, and virtual dispatch still runs the file dialog's version.
        static_cast<QDialog*>(d)->accept(); // what the Save button does
    });
    const auto choice = SaveAsDialog::run(dir, QStringLiteral("SCR-1.jpg"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->path, dir + QStringLiteral("/mine.jpeg"));
    EXPECT_EQ(choice->format, QStringLiteral("jpeg"));

    whenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(SaveAsDialog::run(dir, QStringLiteral("x.png")));
}

TEST(ScreenshotFolder, ChoosingStoresTheFolderAndTellsTheLibrary) {
    const QString target = folder(QStringLiteral("shots"));
    QString library, remembered, ready;
    ScreenshotFolder::Hooks hooks;
    // The folder is asked for only after this hook reports that the library is idle; the next test
    // covers the other answer.
    hooks.libraryBusy = [] { return false; };
    hooks.libraryFolderChosen = [&](const QString& f) { library = f; };
    hooks.rememberFolder = [&](const QString& f) { remembered = f; };
    whenShown<QFileDialog>([target](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Choose default folder"));
        EXPECT_EQ(d->labelText(QFileDialog::Accept), QStringLiteral("Select Folder"));
        EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
        // Inside the folder, as a user who opened it: a file picked in its parent shows up only
        // once the dialog has listed the parent, which it does in the background.
        d->setDirectory(target);
        static_cast<QDialog*>(d)->accept(); // what the Save button does
    });
    // The checks follow without any wait, so the hooks and the follow-up must have run by the time
    // this returns.
    ScreenshotFolder::selectDefaultFolder(hooks, [&](const QString& f) { ready = f; });
    EXPECT_EQ(ready, target);
    EXPECT_EQ(library, target);
    EXPECT_EQ(remembered, target);
    EXPECT_EQ(Settings::shared().defaultFolder(), target);
    EXPECT_EQ(Settings::shared().defaultFolderURL(), target);

    // Cancel stores nothing and drops the follow-up.
    ready.clear();
    whenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    ScreenshotFolder::selectDefaultFolder(hooks, [&](const QString& f) { ready = f; });
    EXPECT_TRUE(ready.isEmpty());
    // The folder from the first round is still stored, so cancelling does not clear it either.
    EXPECT_EQ(Settings::shared().defaultFolder(), target);
}

TEST(ScreenshotFolder, RefusedWhileTheLibraryIndexes) {
    QStringList warnings;
    ScreenshotFolder::Hooks hooks;
    // No answer is armed with whenShown here: a busy library has to be refused before a dialog
    // opens, or the call would block.
    hooks.libraryBusy = [] { return true; };
    hooks.warn = [&](const QString& title, const QString&) { warnings << title; };
    bool ran = false;
    ScreenshotFolder::selectDefaultFolder(hooks, [&](const QString&) { ran = true; });
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Can't change folder while indexing")});
    EXPECT_FALSE(ran);
    // Needs settings that start empty, since the refusal itself leaves whatever folder was stored.
    EXPECT_EQ(Settings::shared().defaultFolder(), QString());
}

TEST(QuitOrClose, AsksOnceThenRemembers) {
    int hides = 0, quits = 0;
    // The hooks are filled by position: quit first, then hide.
    QuitOrClose::Hooks hooks{[&] { ++quits; }, [&] { ++hides; }};
    QString title;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        title = box->text();
        // The button is found by its visible label. If that text changes, nothing is clicked and
        // the question stays open, because the timer has already stopped.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Close")) b->click();
    });
    QuitOrClose::run(hooks, QStringLiteral("hotkey:Cmd+Q"));
    EXPECT_EQ(hides, 0); // the question comes later, on the main queue
    // Waiting runs the event loop, which shows the question, lets the timer click Close and then
    // calls the hide hook.
    ASSERT_TRUE(test::waitFor([&] { return hides == 1; }));
    EXPECT_EQ(Settings::shared().cmdQAction(), QStringLiteral("close"));
    // With "close" stored, run calls the hide hook before it returns, so no wait is needed.
    QuitOrClose::run(hooks, QStringLiteral("hotkey:Cmd+Q"));
    EXPECT_EQ(hides, 2); // no second question
    EXPECT_EQ(quits, 0);

    Settings::shared().setCmdQAction(QStringLiteral("quit"));
    QuitOrClose::run(hooks, QStringLiteral("menu"));
    EXPECT_EQ(quits, 1);
    // The event is sent here without a method, so the "menu" found in it comes from the source
    // that was passed to run.
    Telemetry::shared().event(QStringLiteral("quit"));
    EXPECT_EQ(Telemetry::shared().events().last().toMap().value(QStringLiteral("method")),
              QStringLiteral("menu"));
}

TEST(QuitOrClose, OtherAnswersChangeNothing) {
    int calls = 0;
    QuitOrClose::Hooks hooks{[&] { ++calls; }, [&] { ++calls; }};
    // Answers 0 and 3 stand for neither choice: no hook runs and the setting keeps "?", the value
    // it has while nothing is remembered.
    QuitOrClose::answered(hooks, QStringLiteral("menu"), 0);
    QuitOrClose::answered(hooks, QStringLiteral("menu"), 3);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Settings::shared().cmdQAction(), QStringLiteral("?"));
}
