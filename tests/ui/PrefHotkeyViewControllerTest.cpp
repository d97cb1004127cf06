// The hotkeys pane and the preferences window as the application opens it.
#include "ui/PrefHotkeyViewController.h"

#include "app/AppDelegate.h"
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "support/Clipping.h"
#include "support/TestUtil.h"
#include "ui/PrefShortcutRecorder.h"
#include "ui/PrefWindowController.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace glimra;

namespace {} // namespace

TEST(PrefHotkeyViewController, EachRecorderSitsInItsHolder) {
    PrefHotkeyViewController pane;
    const struct {
        QWidget* holder;
        const char* name;
    } cases[] = {
        {pane.vFullscreenHolder, "fullscreen"}, {pane.vAreaHolder, "area"},
        {pane.vRepeatHolder, "repeatArea"},     {pane.vWindowHolder, "window"},
        {pane.vScrollingHolder, "scrolling"},   {pane.vInstantOCRHolder, "ocr"},
        {pane.vAnyWindowHolder, "anyWindow"},   {pane.vReopenHolder, "reopen"},
    };
    for (const auto& c : cases) {
        // findChildren() searches the whole subtree, so a recorder nested deeper in a holder's
        // layout is found too.
        const auto recorders = c.holder->findChildren<PrefShortcutRecorder*>();
        // An assertion that ends the test is needed here, because first() on an empty list is not
        // allowed.
        ASSERT_EQ(recorders.size(), 1) << c.name;
        EXPECT_EQ(recorders.first()->name, QLatin1String(c.name));
    }
    // One recorder in each of the eight holders and eight in the whole pane together mean that
    // none sits outside a holder.
    EXPECT_EQ(pane.findChildren<PrefShortcutRecorder*>().size(), 8); // no clipboard or library recorder
    EXPECT_FALSE(pane.recorder(QStringLiteral("loadClipboard")));
    EXPECT_FALSE(pane.recorder(QStringLiteral("library")));
}

TEST(PrefHotkeyViewController, ShowingThePaneMarksItVisited) {
    Settings::shared().setEverVisitedHotkeys(false);
    PrefHotkeyViewController pane;
    // Building the pane must not count as a visit; the flag changes when the pane is shown.
    EXPECT_FALSE(Settings::shared().everVisitedHotkeys());
    pane.show();
    EXPECT_TRUE(Settings::shared().everVisitedHotkeys());
}

TEST(PrefHotkeyViewController, ReassignButtonShowsTheStepsOnce) {
    PrefHotkeyViewController pane;
    pane.show();
    EXPECT_TRUE(pane.vSectionReassignButton->isHidden());
    // Events add up over the life of the process, so the tests compare against a count taken just
    // before the click instead of a fixed number.
    const int before = test::countEvents(QStringLiteral("settings-reassignInitiated"));
    // click() works on an enabled button whether or not it can be seen, so the hidden section
    // checked above does not stop it.
    pane.btnReassignDefault->click();
    EXPECT_EQ(test::countEvents(QStringLiteral("settings-reassignInitiated")), before + 1);
    EXPECT_FALSE(pane.vSectionReassignSteps->isHidden());
    EXPECT_TRUE(pane.vSectionReassignButton->isHidden());
    // Showing the steps also sets the spacer to a fixed height, which is checked against the
    // pane's own constant so that the two cannot drift apart.
    EXPECT_EQ(pane.constraintRessignSpace->sizeHint().height(), PrefHotkeyViewController::reassignSpace);
}

TEST(PrefHotkeyViewController, KeyboardSettingsProgramByDesktop) {
    const auto installed = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* n : names)
            list << QLatin1String(n);
        // The list is captured by value because the returned function is called long after this
        // one has returned.
        return [list](const QString& program) {
            return list.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        };
    };
    // The desktop decides first, then what is installed. With both programs present, KDE gets
    // systemsettings and GNOME gets gnome-control-center. KDE falls back to systemsettings5, and
    // "ubuntu:GNOME" shows that the desktop may be one entry in a colon-separated list. JWM and an
    // empty desktop name still get a program that is found, and GNOME with nothing installed gets
    // no command.
    const struct {
        const char* desktop;
        std::function<QString(const QString&)> find;
        const char* program; // nullptr: none
        const char* arguments;
    } cases[] = {
        {"GNOME", installed({"gnome-control-center", "systemsettings"}), "gnome-control-center", "keyboard"},
        {"KDE", installed({"gnome-control-center", "systemsettings"}), "systemsettings", "kcm_keys"},
        {"KDE", installed({"systemsettings5"}), "systemsettings5", "kcm_keys"},
        {"ubuntu:GNOME", installed({"gnome-control-center"}), "gnome-control-center", "keyboard"},
        {"XFCE", installed({"xfce4-keyboard-settings"}), "xfce4-keyboard-settings", ""},
        {"JWM", installed({"xfce4-keyboard-settings"}), "xfce4-keyboard-settings", ""},
        {"", installed({"mate-keybinding-properties"}), "mate-keybinding-properties", ""},
        {"GNOME", installed({}), nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto command =
            PrefHotkeyViewController::keyboardSettingsCommand(QLatin1String(c.desktop), c.find);
        // Rows without a program leave the loop early, since there is no command to read below.
        if (!c.program) {
            EXPECT_FALSE(command) << c.desktop;
            continue;
        }
        ASSERT_TRUE(command) << c.desktop;
        EXPECT_EQ(command->program, QStringLiteral("/usr/bin/") + QLatin1String(c.program)) << c.desktop;
        // The arguments are joined with spaces for the comparison, so a command without arguments
        // compares equal to an empty string.
        EXPECT_EQ(command->arguments.join(QLatin1Char(' ')), QLatin1String(c.arguments)) << c.desktop;
    }
}

TEST(PrefHotkeyViewController, SettingsLinkReportsThenOpensTheDesktopsKeyboardSettings) {
    // A stand-in for the desktop's settings program, on a PATH of its own.
    const QString bin = test::sandbox() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString record = test::sandbox() + QStringLiteral("/opened.txt");
    QFile script(bin + QStringLiteral("/gnome-control-center"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its arguments into the record file, which shows afterwards both that it
    // was started and what it was given.
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(record).toUtf8());
    script.close();
    // Without the execute permission the script could be neither found as a program nor started.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH"), desktop = qgetenv("XDG_CURRENT_DESKTOP");
    // With this folder as the whole PATH, a real settings program on the machine cannot be picked
    // up. The script still runs, because it names its shell by full path and echo is built into
    // the shell.
    qputenv("PATH", bin.toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");

    PrefHotkeyViewController pane;
    const int before = test::countEvents(QStringLiteral("settings-reassignInitiated-pref"));
    pane.btnOpenPreferences->click();
    // The environment is put back directly after the click, so the program has to be looked up and
    // started within the click itself.
    qputenv("PATH", path);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    EXPECT_EQ(test::countEvents(QStringLiteral("settings-reassignInitiated-pref")), before + 1);
    // The script runs on its own time. Its shell creates the record file before echo fills it, so
    // the wait is for content and not just for the file to exist.
    ASSERT_TRUE(test::waitFor([&] { return QFile(record).size() > 0; }));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // echo ends its output with a newline, which is trimmed before comparing.
    EXPECT_EQ(opened.readAll().trimmed(), QByteArray("keyboard"));
}

TEST(AppDelegate, PreferencesOpenOnceAndTabsAreChosenByWord) {
    Settings::shared().setAllowDeeplinks(true);
    AppDelegate delegate;
    delegate.installPreferences();
    // Opening the preferences reports one event, so the count must go up by one for the first
    // opening and by one more for the reopening below.
    const int before = test::countEvents(QStringLiteral("preferences"));
    // The tray's Settings item and the "settings" URL command both come here.
    ASSERT_TRUE(StatusMenu::shared().showPreferencesHook);
    StatusMenu::shared().showPreferencesHook();
    ASSERT_TRUE(delegate.wcPreferences);
    // The address is kept to show later that closing hides the window and that the next opening
    // reuses it instead of building another.
    PrefWindowController* first = delegate.wcPreferences.get();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(AppLogic::shared().winPreferences, first);
    EXPECT_EQ(test::countEvents(QStringLiteral("preferences")), before + 1);

    first->close();
    EXPECT_FALSE(first->isVisible());
    AppLogic::shared().handleURLCommand(QStringLiteral("settings"), QStringLiteral("settings"), std::nullopt,
                                        {});
    EXPECT_EQ(delegate.wcPreferences.get(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(test::countEvents(QStringLiteral("preferences")), before + 2);

    QTabWidget* tabs = first->tabs();
    const struct {
        const char* word;
        const char* label;
    } cases[] = {
        {"hotkeys", "Hotkeys"}, {"general", "General"}, {"advanced", "Advanced"}, {"nothing", "Advanced"}};
    // The row order matters: "nothing" is not a known tab word and must leave the current tab
    // alone, which is Advanced from the row before.
    for (const auto& c : cases) {
        delegate.openPreferencesTab(QLatin1String(c.word));
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QLatin1String(c.label)) << c.word;
    }
    // The backdrop's "Settings" button opens the general tab.
    AppLogic::shared().openPreferencesTabHook(QStringLiteral("general"));
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("General"));
    first->close();
    // The window and the hooks belong to a delegate that is destroyed when this test ends, while
    // the objects reset here are shared and live on.
    AppLogic::shared().winPreferences = nullptr;
    StatusMenu::shared().showPreferencesHook = nullptr;
    AppLogic::shared().openPreferencesHook = nullptr;
    AppLogic::shared().openPreferencesTabHook = nullptr;
    Settings::shared().statusBarIconHook = nullptr;
}

TEST(PrefWindowController, EveryTabsTextsFitAtItsOpeningSize) {
    AppDelegate delegate;
    delegate.installPreferences();
    delegate.openPreferencesTab(QStringLiteral("general"));
    // The window is made when the preferences are first opened, so the pointer is read after that
    // call.
    PrefWindowController* window = delegate.wcPreferences.get();
    ASSERT_TRUE(window);
    QTabWidget* tabs = window->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // The newly chosen page gets a moment to be laid out, because clipping can be judged only
        // from final sizes.
        test::spin(50);
        const QStringList clipped = test::clippedTexts(tabs->currentWidget());
        // On failure the message names the tab and lists the clipped texts one per line.
        EXPECT_TRUE(clipped.isEmpty()) << tabs->tabText(i).toStdString() << ":\n"
                                       << clipped.join(QLatin1Char('\n')).toStdString();
    }
    window->close();
}
