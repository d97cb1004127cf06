// The library window in the tray's popover on a real X server: a folder of generated
// screenshots, indexed with real text recognition, driven with real key presses.
#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/GalleryDelegate.h"
#include "library/GalleryView.h"
#include "library/IndexMachine.h"
#include "library/LibPopover.h"
#include "library/LibViewController.h"
#include "library/QuickLookWinController.h"
#include "library/ScreenLib.h"
#include "ui/CtrlToolbar.h"

#include "library/LibraryFixture.h"
#include "support/Clipping.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::sandbox;
using glimra::test::spin;
using glimra::test::waitFor;

namespace {

void key(const char* keys) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(keys)});
    spin(60);
}

// The window has the keyboard for Qt and for the X server alike, so typed keys reach it.
bool hasKeyboard(QWidget& window) {
    if (QApplication::activeWindow() != &window) return false;
    QProcess focus;
    focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    if (!waitFor([&] { return focus.state() == QProcess::NotRunning; })) return false;
    return focus.readAllStandardOutput().trimmed().toULongLong() == window.winId();
}

QStringList names(const std::vector<LibObject>& items) {
    QStringList out;
    for (const LibObject& o : items)
        out << QFileInfo(o.fileURL).fileName();
    return out;
}

} // namespace

TEST(LibraryWindow, ListsSearchesPreviewsAndDeletesThroughTheTray) {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("home/Screenshots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setLibLayout(QStringLiteral("medium"));
    settings.setDefaultFolderURL(folder);

    // Three screenshots, captured one after another; their text is recognised by the indexer.
    const struct {
        const char* name;
        const char* text;
        int ts;
    } shots[] = {{"SCR-20240110-aaaa.png", "Invoice 42 paid", 1704880000},
                 {"SCR-20240111-bbbb.png", "Meeting notes Tuesday", 1704960000},
                 {"SCR-20240112-cccc.png", "Invoice draft 7", 1705050000}};
    ScreenLib& lib = ScreenLib::makeShared(folder);
    lib.load();
    ASSERT_TRUE(waitFor([&] { return lib.loaded.load(); }));
    for (const auto& s : shots) {
        const QString path = QDir(folder).filePath(QLatin1String(s.name));
        ASSERT_TRUE(test::textImage({QLatin1String(s.text)}, 700).save(path));
        lib.indexMachine->indexFile(path, {{QStringLiteral("timestamp"), QString::number(s.ts)}});
    }
    ASSERT_EQ(lib.recordCount(), 3);

    // Library mode: the icon's menu is gone, both buttons open the popover.
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    LibPopover::install();
    StatusMenu& menu = StatusMenu::shared();
    menu.setupLibraryMode();
    ASSERT_TRUE(menu.statusBarIcon);
    EXPECT_TRUE(menu.libraryMode);
    EXPECT_EQ(menu.statusBarIcon->contextMenu(), nullptr);

    menu.libraryPopoverHook(QStringLiteral("url"));
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    ASSERT_TRUE(waitFor([&] { return popover.isVisible(); }));
    const QVariantMap shown = lastEvent(QStringLiteral("lib:show"));
    EXPECT_EQ(shown.value(QStringLiteral("method")).toString(), QStringLiteral("url"));
    EXPECT_EQ(shown.value(QStringLiteral("count")).toInt(), 3);

    // Newest first, with the count in the status line.
    ASSERT_TRUE(waitFor([&] { return c.gallery->records.size() == 3 && c.cvGallery->isVisible(); }, 10000));
    EXPECT_EQ(names(c.gallery->records),
              (QStringList{QStringLiteral("SCR-20240112-cccc.png"), QStringLiteral("SCR-20240111-bbbb.png"),
                           QStringLiteral("SCR-20240110-aaaa.png")}));
    EXPECT_EQ(c.txStatus->text(), QStringLiteral("3 images"));

    // Keys: Down enters the gallery, Right moves on.
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    key("Down");
    EXPECT_EQ(c.gallery->selectedRows(), (std::vector<int>{0}));
    EXPECT_TRUE(c.cvGallery->hasFocus());
    key("Right");
    EXPECT_EQ(c.gallery->selectedRows(), (std::vector<int>{1}));
    EXPECT_TRUE(c.txStatus->text().startsWith(QStringLiteral("1 image (Jan 11, 2024 at ")))
        << c.txStatus->text().toStdString();

    // Space shows the picked file beside the popover; Space again hides it.
    key("space");
    ASSERT_TRUE(waitFor([&] { return c.panelPreview->isOn && c.panelPreview->panel->isVisible(); }));
    EXPECT_EQ(c.panelPreview->imageView->image.size(),
              QImage(QDir(folder).filePath(QStringLiteral("SCR-20240111-bbbb.png"))).size());
    EXPECT_FALSE(c.panelPreview->panel->geometry().intersects(popover.frameGeometry()));
    EXPECT_TRUE(popover.isVisible());
    // While it is on, moving the selection shows the next picture.
    key("Left");
    EXPECT_TRUE(c.panelPreview->isOn);
    key("space");
    EXPECT_FALSE(c.panelPreview->isOn);
    EXPECT_FALSE(c.panelPreview->panel->isVisible());

    // Typing goes to the search field and narrows the gallery to the recognised text.
    key("i");
    EXPECT_TRUE(c.tbSearch->hasFocus());
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("nvoice")});
    ASSERT_TRUE(waitFor([&] {
        return c.tbSearch->text() == QLatin1String("invoice") && !c.isSearching &&
               c.gallery->records.size() == 2;
    }));
    EXPECT_EQ(names(c.gallery->records), (QStringList{QStringLiteral("SCR-20240112-cccc.png"),
                                                      QStringLiteral("SCR-20240110-aaaa.png")}));
    EXPECT_EQ(c.txStatus->text(), QStringLiteral("2 images found"));
    c.tbSearch->setText(QStringLiteral("zebra"));
    c.search(c.tbSearch->text());
    ASSERT_TRUE(waitFor([&] { return !c.isSearching && c.isBigMsgOn; }));
    EXPECT_EQ(c.txMessageLabel->text(), QStringLiteral("Nothing found"));
    EXPECT_FALSE(c.cvGallery->isVisible());
    c.tbSearch->setText(QStringLiteral("   "));
    c.search(c.tbSearch->text());
    ASSERT_TRUE(waitFor([&] { return c.gallery->records.size() == 3 && c.cvGallery->isVisible(); }));

    // Ctrl+Backspace moves the selected file to the Trash and selects its neighbour.
    c.cvGallery->setFocus();
    key("Down");
    key("Right");
    ASSERT_EQ(c.gallery->selectedRows(), (std::vector<int>{1}));
    key("ctrl+BackSpace");
    ASSERT_TRUE(waitFor([&] { return c.gallery->records.size() == 2; }));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("SCR-20240111-bbbb.png"))));
    EXPECT_TRUE(QFileInfo::exists(
        QDir(sandbox()).filePath(QStringLiteral("data/Trash/files/SCR-20240111-bbbb.png"))));
    EXPECT_EQ(c.gallery->selectedRows(), (std::vector<int>{1}));
    EXPECT_EQ(lastEvent(QStringLiteral("lib:delete")).value(QStringLiteral("count")).toInt(), 1);
    EXPECT_EQ(lib.recordCount(), 2);

    // A file removed behind the library's back: a warning, no action.
    QFile::remove(QDir(folder).filePath(QStringLiteral("SCR-20240110-aaaa.png")));
    key("Return");
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(lastEvent(QStringLiteral("lib:action-glimra")).isEmpty());

    // Quick look keeps the popover open while another window takes the keyboard.
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    c.cvGallery->setFocus();
    key("Left");
    ASSERT_EQ(c.gallery->selectedRows(), (std::vector<int>{0}));
    key("space");
    ASSERT_TRUE(c.panelPreview->isOn);
    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    spin(100);
    EXPECT_TRUE(popover.isVisible());
    // Escape closes quick look first, then the popover.
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    key("Escape");
    EXPECT_FALSE(c.panelPreview->isOn);
    EXPECT_TRUE(popover.isVisible());
    key("Escape");
    EXPECT_FALSE(popover.isVisible());

    // Without quick look the popover closes when another window is chosen.
    menu.libraryPopoverToggleHook();
    ASSERT_TRUE(waitFor([&] { return popover.isVisible(); }));
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    other.activateWindow();
    EXPECT_TRUE(waitFor([&] { return !popover.isVisible(); }));
    spin(350);
    menu.libraryPopoverToggleHook();
    ASSERT_TRUE(waitFor([&] { return popover.isVisible(); }));

    // The icon closes the popover it opened.
    ASSERT_TRUE(menu.libraryPopoverToggleHook);
    menu.libraryPopoverToggleHook();
    EXPECT_FALSE(popover.isVisible());

    // With the library switched off, the icon goes back to the full menu.
    settings.setLibEnabled(false);
    menu.libraryPopoverHook(QStringLiteral("url"));
    EXPECT_FALSE(popover.isVisible());
    EXPECT_FALSE(menu.libraryMode);
    EXPECT_EQ(menu.statusBarIcon->contextMenu(), menu.menu.get());
}

// The first opening asks for a folder; choosing one in the real folder dialog (the path typed,
// then Return) sets up the library and the popover comes back on its own.
TEST(LibraryWindow, ChoosingTheFolderBringsThePopoverBack) {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("home/Pictures/Shots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    ASSERT_FALSE(settings.defaultFolderURL());
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    // Another window had the keyboard before, as the editor or the intro often has: the window
    // manager hands the focus back to it when the dialog goes.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    LibPopover::install();
    StatusMenu& menu = StatusMenu::shared();
    menu.setupLibraryMode();
    menu.libraryPopoverHook(QStringLiteral("menu"));
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    ASSERT_TRUE(waitFor([&] { return popover.isVisible() && c.btnMessageAction->isVisible(); }));
    ASSERT_EQ(c.btnMessageAction->text(), QStringLiteral("Select Folder"));
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    spin(200);

    // The dialog runs its own event loop: one script clicks, waits for it, types and confirms.
    // Its wait is bounded, so that nothing of it outlives a failed run to act on later tests.
    const QPoint button = c.btnMessageAction->mapToGlobal(c.btnMessageAction->rect().center());
    QProcess user;
    user.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("xdotool mousemove %1 %2 click 1 && "
                        "timeout 15 xdotool search --sync --onlyvisible --name 'Choose default folder' >/dev/null && "
                        "sleep 0.5 && xdotool type --delay 30 '%3' && sleep 0.3 && xdotool key Return")
             .arg(button.x())
             .arg(button.y())
             .arg(folder)});
    ASSERT_TRUE(waitFor([&] { return user.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(user.exitCode(), 0) << user.readAllStandardError().toStdString();
    ASSERT_TRUE(waitFor([&] { return settings.defaultFolderURL() == folder; }, 5000));
    EXPECT_NE(ScreenLib::shared(), nullptr);

    // Back without another click on the icon, and still there once the focus has settled.
    EXPECT_TRUE(waitFor([&] { return popover.isVisible(); }, 5000));
    spin(1500);
    EXPECT_TRUE(popover.isVisible());
    QProcess visible;
    visible.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QStringLiteral("^Glimra Library")});
    ASSERT_TRUE(waitFor([&] { return visible.state() == QProcess::NotRunning; }));
    EXPECT_FALSE(visible.readAllStandardOutput().trimmed().isEmpty());
    EXPECT_EQ(lastEvent(QStringLiteral("lib:show")).value(QStringLiteral("method")).toString(),
              QStringLiteral("folderPicker"));
    EXPECT_EQ(c.txMessageLabel->text(),
              QStringLiteral("Screenshots that you save\nwith Glimra will appear here"));
    // It has the keyboard, and turning to the other window closes it as usual.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    other.activateWindow();
    EXPECT_TRUE(waitFor([&] { return !popover.isVisible(); }));
}

// What the search field says and what the gallery shows stay together: across a close and a
// reopening while new screenshots come in, and when a found file is deleted.
TEST(LibraryWindow, TheSearchTextAndItsResultsStayTogether) {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("home/Screenshots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    ScreenLib& lib = ScreenLib::makeShared(folder);
    lib.load();
    ASSERT_TRUE(waitFor([&] { return lib.loaded.load(); }));
    int made = 0;
    // A saved screenshot with its recognised text, as the save path files it.
    const auto save = [&](const QString& text) {
        const QString name = QStringLiteral("SCR-202401%1-shot.png").arg(10 + made, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(test::plainImage(300, 200, QColor::fromHsv(made * 40, 200, 200))
                        .save(QDir(folder).filePath(name)));
        lib.add(
            std::make_shared<GrabData>(LibRecord{{QStringLiteral("filename"), name},
                                                 {QStringLiteral("ocr"), text},
                                                 {QStringLiteral("ts"), QString::number(1704880000 + made)},
                                                 {QStringLiteral("width"), QStringLiteral("300")},
                                                 {QStringLiteral("height"), QStringLiteral("200")}}));
        ++made;
        if (LibViewController* c = LibViewController::attached()) c->reloadGallery();
    };
    save(QStringLiteral("invoice 42 paid"));
    save(QStringLiteral("meeting notes"));
    save(QStringLiteral("invoice draft"));

    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    LibPopover::install();
    StatusMenu& menu = StatusMenu::shared();
    menu.setupLibraryMode();
    menu.libraryPopoverToggleHook();
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    ASSERT_TRUE(waitFor([&] { return popover.isVisible() && c.gallery->records.size() == 3; }, 10000));
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return hasKeyboard(popover); }));

    const struct {
        const char* typed;
        const char* later; // the text of a screenshot saved while the popover is closed
        int found;         // 0: "Nothing found"
    } cases[] = {{"invoice", "invoice sent", 3}, {"zebra", "notes again", 0}};
    for (const auto& k : cases) {
        const int row = int(&k - cases);
        c.tbSearch->setFocus();
        c.tbSearch->clear();
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QLatin1String(k.typed)});
        ASSERT_TRUE(waitFor([&] { return c.tbSearch->text() == QLatin1String(k.typed) && !c.isSearching; }))
            << row << " " << c.tbSearch->text().toStdString();
        key("Escape");
        ASSERT_FALSE(popover.isVisible()) << row;
        save(QLatin1String(k.later));
        spin(400); // past the tray's guard against a click that just closed it
        menu.libraryPopoverToggleHook();
        ASSERT_TRUE(waitFor([&] { return popover.isVisible() && !c.isSearching; })) << row;
        spin(200);
        EXPECT_EQ(c.tbSearch->text(), QLatin1String(k.typed)) << row;
        if (k.found > 0) {
            EXPECT_TRUE(c.cvGallery->isVisible()) << row;
            EXPECT_EQ(int(c.gallery->records.size()), k.found) << row;
            for (const LibObject& o : c.gallery->records) {
                std::scoped_lock guard(lib.recLock);
                const auto record = lib.recordForFilename(QFileInfo(o.fileURL).fileName());
                ASSERT_TRUE(record);
                EXPECT_TRUE(record->text(QStringLiteral("ocr")).contains(QLatin1String(k.typed))) << row;
            }
        } else {
            EXPECT_TRUE(c.isBigMsgOn) << row;
            EXPECT_EQ(c.txMessageLabel->text(), QStringLiteral("Nothing found")) << row;
            EXPECT_FALSE(c.cvGallery->isVisible()) << row;
        }
        popover.activateWindow();
        ASSERT_TRUE(waitFor([&] { return hasKeyboard(popover); }));
    }

    // Deleting a found file leaves the other results, not the whole library.
    c.tbSearch->setFocus();
    c.tbSearch->clear();
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("invoice")});
    ASSERT_TRUE(waitFor([&] {
        return c.tbSearch->text() == QLatin1String("invoice") && !c.isSearching && c.cvGallery->isVisible();
    }));
    ASSERT_EQ(c.gallery->records.size(), 3u);
    c.cvGallery->setFocus();
    key("Down");
    ASSERT_EQ(c.gallery->selectedRows(), (std::vector<int>{0}));
    key("ctrl+BackSpace");
    ASSERT_TRUE(waitFor([&] { return lib.recordCount() == made - 1; }));
    spin(300);
    EXPECT_EQ(c.tbSearch->text(), QStringLiteral("invoice"));
    EXPECT_EQ(c.gallery->records.size(), 2u);
    EXPECT_EQ(c.gallery->selectedRows(), (std::vector<int>{0}));
    popover.closePopover();
}

// At its small width every tool, the status line and the layout pop-up fit; the size toggle
// keeps the window under its tray icon and on the screen, both ways.
TEST(LibraryWindow, FitsItsToolsAndStaysOnScreenWhenItsSizeChanges) {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("home/Screenshots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setLibPopoveerSize(QStringLiteral("small"));
    settings.setDefaultFolderURL(folder);
    ScreenLib& lib = ScreenLib::makeShared(folder);
    lib.load();
    ASSERT_TRUE(waitFor([&] { return lib.loaded.load(); }));
    const QString path = QDir(folder).filePath(QStringLiteral("SCR-20240110-aaaa.png"));
    ASSERT_TRUE(test::textImage({QStringLiteral("Invoice 42 paid")}, 700).save(path));
    lib.indexMachine->indexFile(path, {{QStringLiteral("timestamp"), QStringLiteral("1704880000")}});

    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    LibPopover::install();
    StatusMenu& menu = StatusMenu::shared();
    menu.setupLibraryMode();
    menu.libraryPopoverHook(QStringLiteral("menu"));
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    ASSERT_TRUE(waitFor([&] { return popover.isVisible() && c.cvGallery->isVisible(); }, 10000));
    ASSERT_EQ(c.width(), 380);
    // A long status line: one selected file with its date and size.
    popover.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &popover; }));
    key("Down");
    ASSERT_TRUE(c.txStatus->text().startsWith(QStringLiteral("1 image (")));
    spin(100);
    for (QAbstractButton* b : c.toolbarActions->buttons())
        if (b != c.toolbarActions->btnMore) EXPECT_TRUE(b->isVisible()) << b->toolTip().toStdString();
    EXPECT_FALSE(c.toolbarActions->btnMore && c.toolbarActions->btnMore->isVisible());
    const QStringList clipped = test::clippedTexts(&popover);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(c.txStatus->geometry().intersects(c.stackStatusIcons->geometry()));
    // The longest a file's status gets: a two-digit day and hour, and hundreds of megabytes.
    for (const char* longest :
         {"1 image (May 22, 2024 at 12:58pm, 1024kb)", "1 image (Dec 28, 2024 at 12:58am, 150.3mb)"}) {
        c.updateSelectionStatus(QLatin1String(longest));
        spin(50);
        const QStringList cut = test::clippedTexts(&popover);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    }

    // A tray in the top right corner: the bigger window must not run off the screen.
    const QRect icon(1890, 0, 24, 24);
    popover.showLibraryPopover(icon);
    const QRect screen = popover.screen()->availableGeometry();
    for (int round = 0; round < 2; ++round) {
        c.btnPopoverSize->click();
        ASSERT_TRUE(waitFor([&] { return c.width() == (round == 0 ? 560 : 380); }));
        spin(100);
        const QRect frame = popover.frameGeometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(screen.contains(c.btnPopoverSize->mapToGlobal(c.btnPopoverSize->rect().center())));
        // Still hanging from the icon, as a fresh opening would place it.
        EXPECT_EQ(popover.pos(), LibPopover::placeBelow(icon, popover.size(), screen));
    }
    popover.closePopover();
}
