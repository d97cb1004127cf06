/*
 * Puts the app in the system tray: it builds the icon and its menus, hands menu clicks on to
 * AppLogic or to a hook, and shows a capture's success on the icon. Both menu builders go through
 * addItem and addTail, which write the item pointers that launchAtStartup later reads. In library
 * mode the icon's clicks go to the library's hooks instead of the full menu. Hooks are tested when
 * they are needed, so their owners may install them late, except that the update item's visibility
 * and library mode are settled while the menu is being built.
 */
#include "app/StatusMenu.h"

#include "app/AppLogic.h"
#include "app/TrayConfetti.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"
#include "platform/GlobalHotkeys.h"
#include "platform/ServiceUrl.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>

namespace glimra {

namespace {

// Null until the first shared() and again after a drop, which is how shared() knows that it has to
// create one.
StatusMenu* sharedMenu = nullptr;

// Runs from dropShared() and as a Qt post routine, in either order: the pointer is cleared after
// the delete, so a second run deletes null and does nothing.
void dropSharedMenu() {
    delete sharedMenu;
    sharedMenu = nullptr;
}

// Tries ":/icons/" before ":/images/", so a name present in both comes from the first. With no
// match the icon is null and the item shows its text alone.
QIcon menuIcon(const char* name) {
    for (const char* folder : {":/icons/", ":/images/"}) {
        const QString path = QLatin1String(folder) + QLatin1String(name) + QStringLiteral(".svg");
        if (QFile::exists(path)) return QIcon(path);
    }
    return QIcon();
}

// Digits run from 0 to 9 and then a to z: 35 gives "z" and 36 gives "10".
QString base36(qint64 n) {
    return QString::number(n, 36).toLower();
}

} // namespace

StatusMenu& StatusMenu::shared() {
    if (!sharedMenu) {
        // The post routine runs while the application object is being destroyed, so the tray icon
        // and the menus go before Qt's GUI does. The static registers it once, even when
        // dropShared() makes this branch run again.
        static const bool routine = (qAddPostRoutine(dropSharedMenu), true);
        (void)routine;
        sharedMenu = new StatusMenu();
    }
    return *sharedMenu;
}

void StatusMenu::dropShared() {
    dropSharedMenu();
}

StatusMenu::StatusMenu() {
    openPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::createStatusItem() {
    // Later calls keep the existing icon, so rebuilding the menu neither adds a second icon nor
    // connects the click handler twice.
    if (statusBarIcon) return;
    statusBarIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/glimra-22.svg")));
    statusBarIcon->setToolTip(QStringLiteral("Glimra"));
    connect(statusBarIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // In library mode both buttons open the popover.
                if (libraryMode && libraryPopoverToggleHook &&
                    (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context)) {
                    libraryPopoverToggleHook();
                    return;
                }
                // A right click outside library mode needs nothing here, because Qt opens the menu
                // given to setContextMenu itself. Double and middle clicks are ignored.
                if (why != QSystemTrayIcon::Trigger) return;
                // Reached in library mode only without a toggle hook; the popover can then be
                // opened from the icon but not closed by it. The menu is looked up at click time,
                // so a rebuilt one is used.
                if (libraryMode && libraryPopoverHook)
                    libraryPopoverHook(QStringLiteral("menu"));
                else if (menu)
                    menu->popup(statusBarIcon->geometry().bottomLeft());
            });
    // The icon object exists even when the setting hides it, so the other methods can still work
    // on it. Only the value 1 shows it.
    statusBarIcon->setVisible(Settings::shared().showMenubarIcon() == 1);
}

// Names the modifiers as a Linux keyboard does: the control flag reads "Super" and the command
// flag "Ctrl". The order is fixed at Super, Alt, Shift, Ctrl, whatever order the flags were set
// in.
QString StatusMenu::shortcutText(const QString& hotkeyName) {
    const auto s = GlobalHotkeys::shared().shortcut(hotkeyName);
    if (!s) return {};
    QStringList parts;
    if (s->modifiers & GlobalHotkeys::controlFlag) parts << QStringLiteral("Super");
    if (s->modifiers & GlobalHotkeys::optionFlag) parts << QStringLiteral("Alt");
    if (s->modifiers & GlobalHotkeys::shiftFlag) parts << QStringLiteral("Shift");
    if (s->modifiers & GlobalHotkeys::commandFlag) parts << QStringLiteral("Ctrl");
    // The description ends in the key's character after the modifier symbols.
    const QString description = s->description();
    parts << description.right(1);
    return parts.join(QLatin1Char('+'));
}

QAction* StatusMenu::addItem(QMenu* m, const QString& title, const QString& hotkey,
                             void (StatusMenu::*action)()) {
    QAction* item = m->addAction(title);
    // A global hotkey is shown, not bound: the grab on the root window does the work.
    if (!hotkey.isEmpty()) {
        const QString keys = shortcutText(hotkey);
        // Qt menus draw the text after a tab in the shortcut column, so the keys line up there
        // without the action owning a shortcut. A hotkey with no shortcut set leaves the plain
        // title.
        if (!keys.isEmpty()) item->setText(title + QLatin1Char('\t') + keys);
    }
    if (action) connect(item, &QAction::triggered, this, action);
    return item;
}

// Both menus end with these items. The item pointers follow the menu built last, and as QPointers
// they turn null when that menu is deleted.
void StatusMenu::addTail(QMenu* m) {
    itemGoToUploads = addItem(m, QStringLiteral("Manage Uploads"), {}, &StatusMenu::gotoUploads);
    // Read once while building: a token that arrives later does not show the item until a menu is
    // built again or the item is changed through its pointer.
    itemGoToUploads->setVisible(!Settings::shared().token().isEmpty());
    addItem(m, QStringLiteral("Glimra on Twitter"), {}, &StatusMenu::gotoTwitter);
    addItem(m, QStringLiteral("Report a Bug"), {}, &StatusMenu::gotoBug);
    m->addSeparator();
    itemAutostart = addItem(m, QStringLiteral("Start at login"), {}, &StatusMenu::launchAtStartup);
    itemAutostart->setCheckable(true);
    // setChecked emits toggled and not triggered, so setting the initial mark does not run
    // launchAtStartup.
    itemAutostart->setChecked(Autostart::isEnabled());
    QAction* settings = m->addAction(QStringLiteral("Settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (showPreferencesHook)
            showPreferencesHook();
        else
            AppLogic::shared().warnMissing(QStringLiteral("The Settings window"));
    });
    addItem(m, QStringLiteral("Quit"), {}, &StatusMenu::quit);
}

// Builds the new menu completely before it replaces the old one, and leaves library mode, so
// setupLibraryMode has to set its flag after this call.
void StatusMenu::buildStatusMenu() {
    libraryMode = false;
    auto m = std::make_unique<QMenu>();
    itemNewVersion = addItem(m.get(), QStringLiteral("Update the app"), {}, &StatusMenu::gotoNewVersion);
    itemNewVersion->setIcon(menuIcon("16-menu-update"));
    // The hook is tested first because calling an empty std::function throws. Without a hook the
    // item stays hidden.
    itemNewVersion->setVisible(updateAvailableHook && updateAvailableHook());
    addItem(m.get(), QStringLiteral("Reopen Glimra"), QStringLiteral("reopen"), &StatusMenu::show)
        ->setIcon(menuIcon("16-menu-glimra"));
    m->addSeparator();
    addItem(m.get(), QStringLiteral("Capture Screen"), QStringLiteral("fullscreen"),
            &StatusMenu::grabFullscreen)
        ->setIcon(menuIcon("16-menu-screen"));
    addItem(m.get(), QStringLiteral("Capture Area"), QStringLiteral("area"), &StatusMenu::grabArea)
        ->setIcon(menuIcon("16-menu-area"));
    addItem(m.get(), QStringLiteral("Scrolling Capture"), QStringLiteral("scrolling"),
            &StatusMenu::grabScrolling)
        ->setIcon(menuIcon("16-menu-scrolling"));
    itemScrollingManual =
        addItem(m.get(), QStringLiteral("Manual Scrolling Capture"), {}, &StatusMenu::grabScrollingManual);
    itemScrollingManual->setIcon(menuIcon("16-menu-scrolling"));
    itemScrollingManual->setVisible(Settings::shared().scrollingManualEnabled());
    addItem(m.get(), QStringLiteral("Recognize Text/QR"), QStringLiteral("ocr"), &StatusMenu::instantOCR)
        ->setIcon(menuIcon("16-menu-ocr"));
    QMenu* more = m->addMenu(QStringLiteral("more"));
    more->setIcon(menuIcon("16-menu-more"));
    addItem(more, QStringLiteral("Repeat Area Capture"), {}, &StatusMenu::grabAreaRepeat)
        ->setIcon(menuIcon("16-menu-area"));
    addItem(more, QStringLiteral("Capture Active Window"), QStringLiteral("window"), &StatusMenu::grabWindow)
        ->setIcon(menuIcon("16-menu-window"));
    addItem(more, QStringLiteral("Capture Any Window"), QStringLiteral("anyWindow"),
            &StatusMenu::grabWindowInteractive)
        ->setIcon(menuIcon("16-menu-window"));
    addItem(more, QStringLiteral("Delayed Capture (3s)"), {}, &StatusMenu::grabDelayedAction)
        ->setIcon(menuIcon("16-menu-timer"));
    addItem(more, QStringLiteral("Scrolling (Up)"), {}, &StatusMenu::grabScrollingUp)
        ->setIcon(menuIcon("16-menu-scrolling-up"));
    more->addSeparator();
    addItem(more, QStringLiteral("Open File"), {}, &StatusMenu::openFileAction)
        ->setIcon(menuIcon("16-menu-file"));
    addItem(more, QStringLiteral("Load From Clipboard"), {}, &StatusMenu::openFromClipboardAction)
        ->setIcon(menuIcon("16-menu-clipboard"));
    m->addSeparator();
    addTail(m.get());
    // This deletes any earlier menu. The item pointers were already moved to the new one above, so
    // none of them is left on a deleted action.
    menu = std::move(m);
    createStatusItem();
    if (!statusBarIcon) return;
    // QSystemTrayIcon does not take ownership; the member `menu` keeps the object alive, and each
    // rebuild has to hand over the new one.
    statusBarIcon->setContextMenu(menu.get());
}

// The caller owns the menu, but its items call this StatusMenu. Building it also moves
// itemNewVersion and the pointers set by addTail from the full menu to this one.
std::unique_ptr<QMenu> StatusMenu::buildCompactMenu() {
    auto m = std::make_unique<QMenu>();
    itemNewVersion = addItem(m.get(), QStringLiteral("Update the app"), {}, &StatusMenu::gotoNewVersion);
    itemNewVersion->setIcon(menuIcon("16-menu-update"));
    itemNewVersion->setVisible(updateAvailableHook && updateAvailableHook());
    addItem(m.get(), QStringLiteral("Capture Active Window"), QStringLiteral("window"),
            &StatusMenu::grabWindow)
        ->setIcon(menuIcon("16-menu-window"));
    addItem(m.get(), QStringLiteral("Delayed Capture (3s)"), {}, &StatusMenu::grabDelayedAction)
        ->setIcon(menuIcon("16-menu-timer"));
    addItem(m.get(), QStringLiteral("Open File"), {}, &StatusMenu::openFileAction)
        ->setIcon(menuIcon("16-menu-file"));
    m->addSeparator();
    addTail(m.get());
    return m;
}

void StatusMenu::setupLibraryMode() {
    // Without the library's popover the menu stays, so the app can always be reached and quit.
    buildStatusMenu();
    libraryMode = libraryPopoverHook != nullptr;
    // Takes the menu off the icon so that a right click no longer opens it and can serve the
    // popover. The menu object itself stays in `menu`.
    if (libraryMode && statusBarIcon) statusBarIcon->setContextMenu(nullptr);
}

// Two independent timers end the two effects: one restores the icon, the other removes the
// confetti window. Where the icon's position is unknown, only the icon changes.
void StatusMenu::flashSuccess() {
    if (!statusBarIcon) return;
    statusBarIcon->setIcon(QIcon(QStringLiteral(":/icons/glimra-22-ok.svg")));
    // Created and connected once, then restarted by each flash: flashes at 0 s and 1 s bring the
    // normal icon back at 2.5 s.
    if (!tmrStatusRevert) {
        tmrStatusRevert = std::make_unique<QTimer>();
        tmrStatusRevert->setSingleShot(true);
        tmrStatusRevert->setTimerType(Qt::PreciseTimer);
        connect(tmrStatusRevert.get(), &QTimer::timeout, this, [this] {
            if (statusBarIcon) statusBarIcon->setIcon(QIcon(QStringLiteral(":/icons/glimra-22.svg")));
        });
    }
    // A second flash extends the success icon to 1.5 s after it.
    tmrStatusRevert->start(flashMs);

    const QRect icon = statusBarIcon->geometry();
    if (!icon.isValid()) return; // the tray does not tell where the icon is
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as a dark theme
    // and gets white dots.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Replacing the pointer destroys a burst that is still flying, so there is one confetti window
    // at a time.
    lconfetti = std::make_unique<TrayConfetti>(icon, dark);
    lconfetti->start();
    if (!killConfetti) {
        killConfetti = std::make_unique<QTimer>();
        killConfetti->setSingleShot(true);
        // A coarse timer may fire up to 5 % early: the burst lasts its full three seconds.
        killConfetti->setTimerType(Qt::PreciseTimer);
        connect(killConfetti.get(), &QTimer::timeout, this, [this] { lconfetti.reset(); });
    }
    // Restarting matters when a new burst replaced an old one: the old deadline would otherwise
    // cut the new burst short.
    killConfetti->start(confettiMs);
}

void StatusMenu::launchAtStartup() {
    const bool was = Autostart::isEnabled();
    Autostart::setEnabled(!was, QCoreApplication::applicationFilePath());
    // The state is read back instead of assumed, since the change may not have taken effect. Off
    // before and still off means that enabling failed, and that case is reported.
    const bool now = Autostart::isEnabled();
    if (!was && !now)
        Telemetry::shared().oops(QStringLiteral("launchAtStartup()"),
                                 QStringLiteral("Launch At Login failed"));
    // A click on a checkable item has already flipped its mark, so it is set to the state read
    // back: after a failed enable the mark goes off again. The blocker keeps this correction from
    // emitting signals.
    if (itemAutostart) {
        const QSignalBlocker block(itemAutostart);
        itemAutostart->setChecked(now);
    }
    Telemetry::shared().event(
        QStringLiteral("setting-autostart"),
        {{QStringLiteral("method"), QStringLiteral("appmenu")}, {QStringLiteral("setting"), now}});
}

namespace {
const QString menuMethod = QStringLiteral("menu");
}

void StatusMenu::show() {
    Telemetry::shared().setPreset(QStringLiteral("show"), {{QStringLiteral("method"), menuMethod}});
    AppLogic::shared().showMainWindow();
}

void StatusMenu::quit() {
    Telemetry::shared().setPreset(QStringLiteral("quit"), {{QStringLiteral("method"), menuMethod}});
    AppLogic::shared().terminate();
}

// The menu closes first: a capture started while it is still on screen would capture it.
#define GLIMRA_AFTER_MENU(body) QTimer::singleShot(0, this, [] { body; })

// The zero timer fires once control is back in the event loop, so this returns before the capture
// starts. With `this` as context, the call is dropped if the StatusMenu is destroyed first.
void StatusMenu::grabFullscreen() {
    GLIMRA_AFTER_MENU(
        AppLogic::shared().grabScreenshot(QStringLiteral("fullscreen"), menuMethod, std::nullopt));
}
void StatusMenu::grabArea() {
    GLIMRA_AFTER_MENU(
        AppLogic::shared().grabScreenshot(QStringLiteral("interactive"), menuMethod, std::nullopt));
}
void StatusMenu::grabAreaRepeat() {
    GLIMRA_AFTER_MENU(
        AppLogic::shared().grabScreenshot(QStringLiteral("interactive-repeat"), menuMethod, std::nullopt));
}
void StatusMenu::grabWindow() {
    GLIMRA_AFTER_MENU(AppLogic::shared().grabScreenshot(QStringLiteral("window"), menuMethod, std::nullopt));
}
void StatusMenu::grabWindowInteractive() {
    GLIMRA_AFTER_MENU(
        AppLogic::shared().grabScreenshot(QStringLiteral("interactive-window"), menuMethod, std::nullopt));
}
// Starts directly, without the zero timer. The first argument is the direction: -1 here, 1 for the
// "Scrolling (Up)" item.
void StatusMenu::grabScrolling() {
    AppLogic::shared().grabScrolling(-1, menuMethod, std::nullopt);
}
void StatusMenu::grabScrollingUp() {
    AppLogic::shared().grabScrolling(1, menuMethod, std::nullopt);
}
void StatusMenu::grabScrollingManual() {
    AppLogic::shared().grabScrollingManual(menuMethod, std::nullopt);
}

#undef GLIMRA_AFTER_MENU

// The compact menu offers this too, so the library's popover is closed once the countdown has been
// requested.
void StatusMenu::grabDelayedAction() {
    AppLogic::shared().grabDelayed(delayedCaptureSeconds, menuMethod, std::nullopt);
    if (libraryPopoverCloseHook) libraryPopoverCloseHook();
}

void StatusMenu::instantOCR() {
    AppLogic::shared().instantOCR(menuMethod);
}

void StatusMenu::openFileAction() {
    AppLogic::shared().showMainWindow();
    // The main window gets 100 ms in the event loop to appear before the dialog is asked for.
    QTimer::singleShot(100, this, [] { AppLogic::shared().showOpenImageDialog(); });
}

void StatusMenu::openFromClipboardAction() {
    AppLogic::shared().loadFromClipboard(menuMethod);
}

void StatusMenu::gotoNewVersion() {
    if (suggestAutoupdateHook)
        suggestAutoupdateHook(menuMethod);
    else
        AppLogic::shared().warnMissing(QStringLiteral("Updating from the menu"));
}

void StatusMenu::gotoUploads() {
    Telemetry::shared().setPreset(QStringLiteral("goto:uploads"), {{QStringLiteral("method"), menuMethod}});
    AppLogic::shared().gotoUploads(menuMethod);
}

// The version code stays decimal and only the counter is in base 36: 210 and 1296 give
// "?utm_source=App&v=210-100".
QString StatusMenu::pageQuery(int versionCode, qint64 localEventCounter) {
    return QStringLiteral("?utm_source=App&v=") + QString::number(versionCode) + QLatin1Char('-') +
           base36(localEventCounter);
}

std::optional<QUrl> StatusMenu::pageUrl(const QString& page, bool withQuery) {
    const auto address = ServiceUrl::endpoint(page);
    if (!address) return std::nullopt;
    if (!withQuery) return address;
    // The query is appended as text to the encoded address, so `page` must not bring a query of
    // its own. Strict parsing then rejects a malformed result instead of repairing it, and the
    // caller gets nothing.
    QString text = address->toString(QUrl::FullyEncoded);
    text += pageQuery(Telemetry::shared().vc, Settings::shared().localEventCounter());
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void StatusMenu::openLink(const char* event, const QString& page, bool withQuery) {
    // Recorded before the address is looked up, so the event also counts clicks that end in the
    // warning below.
    Telemetry::shared().event(QLatin1String(event), {{QStringLiteral("method"), menuMethod}});
    const auto url = pageUrl(page, withQuery);
    if (!url) {
        Notifier::shared().warn(QStringLiteral("Can't open the page"),
                                QStringLiteral("This Glimra build has no web site configured."));
        return;
    }
    if (openPage) openPage(*url);
}

void StatusMenu::gotoTwitter() {
    openLink("goto:twitter", QStringLiteral("twitter.html"), false);
}
// Asks for the query, so the page receives the version code and event counter; gotoTwitter and
// gotoCoffee open the bare address.
void StatusMenu::gotoBug() {
    openLink("goto:bug", QStringLiteral("bugreport.html"), true);
}
void StatusMenu::gotoSuggestion() {
    openLink("goto:suggestion", QStringLiteral("suggestion.html"), true);
}
void StatusMenu::gotoCoffee() {
    openLink("goto:coffee", QStringLiteral("coffee.php"), false);
}

} // namespace glimra
