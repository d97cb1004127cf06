#include "library/LibPopover.h"

#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/LibViewController.h"
#include "library/QuickLookWinController.h"
#include "library/ScreenLib.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace glimra {

namespace {
LibPopover* sharedPopover = nullptr;
void dropSharedPopover() {
    delete sharedPopover;
    sharedPopover = nullptr;
}
// A click on the tray icon while the popover is open first takes the focus away (closing it)
// and then arrives as a toggle: within this time it must not open the popover again.
constexpr qint64 reopenGuardMs = 300;
// How long an opening waits for the keyboard before focus moves close the popover again.
constexpr qint64 focusWaitMs = 1000;
// A tray icon made at start-up reports a place in the corner of the screen until the tray has
// taken it in; the popover follows the icon's place for this long after opening.
constexpr qint64 trayWatchMs = 5000;
constexpr int trayWatchStepMs = 100;
} // namespace

LibPopover& LibPopover::shared() {
    if (!sharedPopover) {
        static const bool routine = (qAddPostRoutine(dropSharedPopover), true);
        (void)routine;
        sharedPopover = new LibPopover();
    }
    return *sharedPopover;
}

void LibPopover::dropShared() {
    dropSharedPopover();
}

LibPopover::LibPopover() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("libPopover"));
    setWindowTitle(QStringLiteral("Glimra Library"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    libController = new LibViewController(this);
    layout->addWidget(libController);
    libController->closePopover = [this] { closePopover(); };
    libController->setPopoverTransient = [this](bool on) { transient = on; };
    adjustSize();
    trayWatch = new QTimer(this);
    trayWatch->setInterval(trayWatchStepMs);
    connect(trayWatch, &QTimer::timeout, this, &LibPopover::followTrayIcon);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow*) { followFocus(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState) { followFocus(); });
}

LibPopover::~LibPopover() {
    // The controller is a child: QWidget's destructor hides it after this object has become a
    // plain QWidget, and its hide would call back into a popover that no longer exists.
    libController->closePopover = nullptr;
    libController->setPopoverTransient = nullptr;
}

void LibPopover::followFocus() {
    if (!isVisible() || !transient) return;
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && windowHandle() && (focus == windowHandle() || focus->transientParent() == windowHandle())) {
        if (focus == windowHandle()) awaitingFocus = false;
        return;
    }
    // The folder dialog that reopened the popover hands the focus back to the window before it
    // on its way out; that is not the user turning away.
    if (awaitingFocus && shownAt.isValid() && shownAt.elapsed() < focusWaitMs) return;
    // Menus of the popover (the compact menu, a cell's menu) are part of it.
    if (focus && (focus->flags() & Qt::Popup) == Qt::Popup) return;
    if (!focus && QGuiApplication::applicationState() == Qt::ApplicationActive) return;
    closePopover();
    lastTransientHide.start();
}

QPoint LibPopover::placeBelow(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // A tray at the bottom of the screen: the popover opens above the icon.
    if (y + size.height() > screen.bottom() + 1) y = anchor.top() - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void LibPopover::showLibraryPopover(const std::optional<QRect>& anchor) {
    if (!Settings::shared().libEnabled()) {
        StatusMenu::shared().buildStatusMenu();
        return;
    }
    transient = true;
    // An anchor given here is kept; the tray's opening starts its watch afterwards.
    trayWatch->stop();
    adjustSize();
    QRect at;
    if (anchor && anchor->isValid() && !anchor->isEmpty()) {
        at = *anchor;
    } else {
        // No tray geometry: the top right corner of the screen under the pointer.
        QScreen* s = QGuiApplication::screenAt(QCursor::pos());
        if (!s) s = QGuiApplication::primaryScreen();
        const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1280, 800);
        at = QRect(area.right() - 200, area.top(), 24, 1);
    }
    anchorRect = at;
    placeAtAnchor();
    awaitingFocus = true;
    shownAt.start();
    show();
    raise();
    activateWindow();
    ScreenLib* lib = ScreenLib::shared();
    Telemetry::shared().event(QStringLiteral("lib:show"),
                              {{QStringLiteral("count"), lib ? lib->recordCount() : 0}});
}

void LibPopover::placeAtAnchor() {
    QScreen* screen = QGuiApplication::screenAt(anchorRect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    move(placeBelow(anchorRect, size(), area));
}

void LibPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size (the library's size toggle) is placed afresh under the icon, on the screen.
    if (isVisible() && anchorRect.isValid()) placeAtAnchor();
}

void LibPopover::showPopover(const QString& method) {
    StatusMenu& menu = StatusMenu::shared();
    if (!menu.statusBarIcon) {
        Telemetry::shared().oops(QStringLiteral("showPopover(method:)"), QStringLiteral("No statusbar item"));
        return;
    }
    if (Settings::shared().libEnabled())
        Telemetry::shared().setPreset(QStringLiteral("lib:show"), {{QStringLiteral("method"), method}});
    showAtTrayIcon();
}

void LibPopover::showAtTrayIcon() {
    StatusMenu& menu = StatusMenu::shared();
    showLibraryPopover(menu.statusBarIcon ? std::optional<QRect>(menu.statusBarIcon->geometry())
                                          : std::nullopt);
    if (!isVisible() || !menu.statusBarIcon) return;
    trayWatchStart.start();
    trayWatch->start();
}

void LibPopover::followTrayIcon() {
    StatusMenu& menu = StatusMenu::shared();
    if (!isVisible() || !menu.statusBarIcon || trayWatchStart.elapsed() > trayWatchMs) {
        trayWatch->stop();
        return;
    }
    const QRect icon = menu.statusBarIcon->geometry();
    if (!icon.isValid() || icon.isEmpty() || icon == anchorRect) return;
    anchorRect = icon;
    placeAtAnchor();
}

void LibPopover::togglePopover() {
    if (isVisible()) {
        closePopover();
        return;
    }
    if (lastTransientHide.isValid() && lastTransientHide.elapsed() < reopenGuardMs) return;
    showAtTrayIcon();
}

// Escape that nothing inside took (quick look is off) closes the popover.
void LibPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closePopover();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibPopover::closePopover() {
    if (libController && libController->panelPreview && libController->panelPreview->isOn) {
        transient = true;
        libController->panelPreview->hide();
    }
    trayWatch->stop();
    hide();
}

void LibPopover::install() {
    StatusMenu& menu = StatusMenu::shared();
    menu.libraryPopoverHook = [](const QString& method) { LibPopover::shared().showPopover(method); };
    menu.libraryPopoverToggleHook = [] { LibPopover::shared().togglePopover(); };
    menu.libraryPopoverCloseHook = [] {
        if (sharedPopover) sharedPopover->closePopover();
    };
    menu.librarySearchHook = [](const QString& text) {
        LibViewController* c = LibPopover::shared().libController;
        c->tbSearch->setText(text);
        c->search(text);
    };
    AppLogic& hub = AppLogic::shared();
    hub.createLibraryHook = [](const QString&) {
        if (sharedPopover) sharedPopover->libController->attachLibrary();
    };
    hub.libraryRescanHook = [] {
        ScreenLib* lib = ScreenLib::shared();
        LibViewController* c = LibViewController::attached();
        if (!lib || !c) return;
        // A library switched on after start-up has never read its store: its load end
        // reloads the gallery and rescans.
        if (!lib->loaded) {
            lib->load();
            return;
        }
        c->rescan();
        c->reloadGallery();
    };
}

} // namespace glimra
