// What the user reads names one thing one way: the tray menus, the editor's window and menus, the
// first-run welcome and the Settings window, shown on the X server, use the same words for the same
// command or setting.
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Notifier.h"
#include "ui/MainWindowController.h"
#include "ui/PrefWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Drops every ampersand, which marks mnemonics, and whatever follows the first tab, so "Copy
// Image\tCtrl+C" becomes "Copy Image" and wording is compared without its shortcut.
QString plain(QString text) {
    return text.remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
}

// Depth first: a submenu's own title is added before its items. Texts are appended to out, so one
// list can collect several menus.
void menuTexts(const QMenu* menu, QStringList& out) {
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        out << plain(a->text());
        if (a->menu()) menuTexts(a->menu(), out);
    }
}

// Every text a widget tree shows: labels, buttons, tabs, group titles, tooltips and its menus.
QStringList shownTexts(const QWidget* root) {
    QStringList out{root->windowTitle()};
    QList<const QWidget*> all{root};
    // findChildren goes through all levels but leaves out the root, which is why the list starts
    // with it. Hidden widgets are included, so pages behind unselected tabs count as well.
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    // The checks are independent, not exclusive, so a widget adds both its text and its tooltip.
    for (const QWidget* w : all) {
        if (auto* label = qobject_cast<const QLabel*>(w)) out << label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(w)) out << plain(button->text());
        if (auto* group = qobject_cast<const QGroupBox*>(w)) out << group->title();
        if (auto* tabs = qobject_cast<const QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                out << plain(tabs->tabText(i));
        if (auto* bar = qobject_cast<const QMenuBar*>(w))
            for (const QAction* a : bar->actions())
                if (a->menu()) menuTexts(a->menu(), out);
        if (!w->toolTip().isEmpty()) out << w->toolTip();
    }
    out.removeAll(QString());
    return out;
}

} // namespace

TEST(Wording, OneNameForEachCommandAndSetting) {
    Notifier::shared().winNotifier.reset();
    MainWindowController editor;
    new ViewController(editor); // no image yet: the welcome shows
    AppLogic::shared().winMain = &editor;
    editor.resize(900, 700);
    editor.show();
    ASSERT_TRUE(test::waitFor([&] { return editor.isVisible(); }));
    PrefWindowController settings;
    settings.show();
    ASSERT_TRUE(test::waitFor([&] { return settings.isVisible(); }));
    StatusMenu& tray = StatusMenu::shared();
    // Has to run before tray.menu is read below. The compact menu is instead returned to this
    // test, which holds it until the end.
    tray.buildStatusMenu();
    const auto compact = tray.buildCompactMenu();

    QStringList trayTexts, compactTexts;
    menuTexts(tray.menu.get(), trayTexts);
    menuTexts(compact.get(), compactTexts);
    const std::map<std::string, QStringList> shown = {{"tray menu", trayTexts},
                                                      {"library tray menu", compactTexts},
                                                      {"editor", shownTexts(&editor)},
                                                      {"Settings", shownTexts(&settings)}};

    // The two columns match differently: others are searched for as substrings in all four places,
    // while name must be a complete text in each place listed. That keeps "Settings…" with its
    // ellipsis, required in the editor, apart from the plain "Settings" of the tray menus.
    const struct {
        const char* name;
        std::vector<const char*> others; // what no window may call it
        std::vector<const char*> where;  // where it shows by this name
    } cases[] = {
        {"Settings…", {"Preferences", "preferences"}, {"editor"}},
        {"Settings", {"Preferences", "preferences"}, {"tray menu", "library tray menu"}},
        {"Start at login",
         {"Launch at Startup", "Start Glimra at login", "Launch Glimra at login", "Launch at login"},
         {"tray menu", "library tray menu", "editor", "Settings"}},
        {"Capture Screen", {"Fullscreen Screenshot"}, {"tray menu"}},
        {"Delayed Capture (3s)", {"Delayed Screenshot"}, {"tray menu", "library tray menu"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& [place, texts] : shown) {
            // The search is case-sensitive, hence both spellings of "Preferences" in the table.
            for (const char* other : k.others)
                for (const QString& text : texts)
                    EXPECT_FALSE(text.contains(QLatin1String(other))) << place << ": " << text.toStdString();
        }
        // shown.at() throws on an unknown key, so the places in the table must be spelled as in
        // the map. On failure all texts of that place are printed.
        for (const char* place : k.where)
            EXPECT_TRUE(shown.at(place).contains(QString::fromUtf8(k.name)))
                << place << ": " << shown.at(place).join(QStringLiteral(" | ")).toStdString();
    }
    settings.close();
    AppLogic::shared().winMain = nullptr;
}
