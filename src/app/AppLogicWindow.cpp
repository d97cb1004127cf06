// The editor window: showing, bringing to the front, hiding, sizing to a new screenshot and
// placing it on the capture's screen.
#include "app/AppLogic.h"

#include "app/StatusMenu.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Framer.h"
#include "capture/Capturer.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/Announcer.h"
#include "output/Updater.h"
#include "platform/RoadTrace.h"
#include "platform/WindowList.h"
#include "ui/KeyableWindow.h"
#include "ui/PreviewWindowController.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QColorDialog>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

constexpr int revealDelayMs = 10;
constexpr int secondKeyWindowMs = 20;
constexpr int activationCheckMs = 100;
constexpr double minContentWidth = 836;
constexpr double verticalLift = 0.05;

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool isActive(QWidget* window) {
    if (!window || !window->isVisible()) return false;
    if (window->isActiveWindow()) return true;
    // The window manager's view counts too: Qt learns of the focus change a little later.
    return WindowList::shared().activeWindow() == quint32(window->winId());
}

// Whether a dialog of the window's own (the Open Image panel, a question) is up and owed the keys:
// it is modal, or has them already.
bool ownDialogIsUp(QWidget* window) {
    const quint32 active = WindowList::shared().activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible()) continue;
        bool own = false;
        for (QWidget* p = w->parentWidget(); p && !own; p = p->parentWidget())
            own = p == window;
        if (own && (w->isModal() || w->isActiveWindow() ||
                    (w->internalWinId() && quint32(w->internalWinId()) == active)))
            return true;
    }
    return false;
}

// Notes when the X server has mapped the editor (Qt's expose), for the road benchmark.
class ExposeTrace : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) RoadTrace::mark("mapped");
        }
        return false;
    }
};

} // namespace

void AppLogic::hideMainWindow() {
    if (!winMain) return;
    if (winMain->isFullScreen()) {
        hideWhenExitFS = true;
        winMain->showNormal();
        QTimer::singleShot(0, this, [this] {
            if (!hideWhenExitFS) return;
            hideWhenExitFS = false;
            hideMainWindow();
        });
        return;
    }
    if (auto* preview = qobject_cast<PreviewWindowController*>(wcPreview.data())) preview->window()->close();
    lastActiveTime = nowSeconds();
    lastActiveScreen = winMain->screen();
    winMain->hide();
    // The floating panels go with the window, so none is left over the next screenshot.
    if (auto* content = winMain->findChild<ViewController*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (content->ctrlHelperTooltip) content->ctrlHelperTooltip->hide();
        if (content->backdropViewController && content->backdropViewController->view())
            content->backdropViewController->view()->hideNow();
    }
    if (QColorDialog* colors = winMain->findChild<QColorDialog*>()) colors->close();
    Telemetry::shared().event(QStringLiteral("hide"));
    // The taskbar entry goes with the window; with the preferences shown the app stays listed.
}

void AppLogic::showMainWindow() {
    Notifier::shared().hideNow();
    QTimer::singleShot(revealDelayMs, this, &AppLogic::reveal);
    Updater::shared().scheduleVersionCheck();
}

void AppLogic::reveal() {
    if (winMain) {
        activate(0);
        positionMainWindow();
        winMain->setWindowOpacity(1.0);
        RoadTrace::mark("show");
        winMain->show();
        if (RoadTrace::enabled() && winMain->windowHandle() &&
            !winMain->windowHandle()->findChild<ExposeTrace*>())
            winMain->windowHandle()->installEventFilter(new ExposeTrace(winMain->windowHandle()));
        winMain->raise();
        winMain->activateWindow();
        // Activated while still hidden, the window restored no keyboard focus: the widget that
        // had the keys last (the canvas) gets them back.
        if (!QApplication::focusWidget())
            if (QWidget* keys = winMain->focusWidget()) keys->setFocus(Qt::ActiveWindowFocusReason);
        QPointer<QWidget> window = winMain;
        QTimer::singleShot(secondKeyWindowMs, this, [window] {
            if (window) window->activateWindow();
        });
        auto* editor = qobject_cast<QMainWindow*>(winMain.data());
        if (QWidget* content = editor && editor->centralWidget() ? editor->centralWidget() : winMain.data())
            psa->showBanner(content);
        if (auto* content = winMain->findChild<ViewController*>(QString(), Qt::FindDirectChildrenOnly)) {
            for (QWidget* panel : {static_cast<QWidget*>(content->svEditor.data()),
                                   static_cast<QWidget*>(content->ctrlHelperZoom.data()),
                                   static_cast<QWidget*>(content->ctrlHelperColor.data()),
                                   static_cast<QWidget*>(content->ctrlHelperPixels.data())})
                psa->keepClearOf(panel);
            content->hideHelpers();
            if (content->ctrlHelperTooltip) content->ctrlHelperTooltip->hide();
        }
    }
    const QWidget* first = QApplication::topLevelWidgets().value(0);
    const bool darkMode =
        (first ? first->palette() : QGuiApplication::palette()).color(QPalette::Window).lightness() < 128;
    Telemetry::shared().event(QStringLiteral("show"), {{QStringLiteral("darkMode"), darkMode}});
}

void AppLogic::activate(int attempt) {
    if (!winMain) return;
    QApplication::setActiveWindow(winMain);
    winMain->activateWindow();
    QPointer<QWidget> window = winMain;
    QTimer::singleShot(activationCheckMs, this, [this, window, attempt] {
        if (!window || !window->isVisible() || isActive(window)) return;
        // The keys went where the app meant them: to a dialog of the editor, or to a selection the
        // user started meanwhile. Asking again would take them away from the user.
        if (ownDialogIsUp(window) || captureInProgress()) return;
        if (attempt >= 2) {
            // The taskbar entry asks for attention until the user comes.
            QApplication::alert(window, 0);
            Telemetry::shared().oops(QStringLiteral("activate(attempt:)"),
                                     QStringLiteral("App failed to activate"));
            return;
        }
        // Refused focus-stealing: ask again as a taskbar would (source 2), which window managers
        // honour; the second time also raise the window first.
        if (attempt == 1) window->raise();
        WindowList::shared().requestActivation(quint32(window->winId()), 2);
        Telemetry::shared().oops(QStringLiteral("activate(attempt:)"),
                                 QStringLiteral("Had to try the dock activation trick, attempt #") +
                                     QString::number(attempt));
        activate(attempt + 1);
    });
}

void AppLogic::showPreview(const QImage& image, const QRectF& rect, std::optional<QPointF> pointer) {
    auto* preview = qobject_cast<PreviewWindowController*>(wcPreview.data());
    if (!preview) {
        // Made once and kept for every later thumbnail; the hub owns it.
        preview = new PreviewWindowController(this);
        wcPreview = preview;
    }
    preview->editorWasOpen =
        (winMain && winMain->isVisible()) || (winPreferences && winPreferences->isVisible());
    if (winMain && !winMain->isFullScreen()) winMain->hide();
    preview->showThumbnail(image, rect, pointer);
}

QSizeF AppLogic::contentSizeFor(const QSizeF& screen, const QSizeF& imagePixels, double dpr, bool large) {
    const double f = large ? 0.8 : 0.5;
    double w = std::max(f * screen.width(), minContentWidth);
    double h = std::max(f * screen.height(), w / 2);
    const double r = dpr > 0 ? dpr : 1.0;
    const double iw = imagePixels.width() / r, ih = imagePixels.height() / r;
    if (iw < w) w = std::max(iw, minContentWidth);
    if (ih < h) h = std::max(ih, w / 2);
    return {w, h};
}

void AppLogic::sizeMainWindowToImage() {
    if (!imgSource || !winMain) return;
    QScreen* main = Capturer::mainScreen();
    const double r = Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0;
    const QSizeF size = contentSizeFor(main ? QSizeF(main->geometry().size()) : QSizeF(0, 0),
                                       QSizeF(imgSource->size()), r, Settings::shared().preferLargeWindow());
    const double w = size.width(), h = size.height();
    positionMainWindow();
    winMain->resize(int(std::lround(w)), int(std::floor(h)) + mainWindowChrome());
    positionMainWindow();
    sizedArea = QSizeF(w * r, h * r);
    Framer::shared().area = Rect(0, 0, w * r, h * r);
}

int AppLogic::mainWindowChrome() const {
    // The content is the canvas: the menu bar comes on top of it.
    int chrome = 0;
    if (auto* main = qobject_cast<QMainWindow*>(winMain.data())) {
        if (main->menuWidget()) chrome = main->menuWidget()->sizeHint().height();
        // The title bar's toolbar sits above the canvas too.
        for (const QToolBar* bar : main->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (!bar->isHidden() && main->toolBarArea(const_cast<QToolBar*>(bar)) == Qt::TopToolBarArea)
                chrome += bar->sizeHint().height();
    }
    return chrome;
}

void AppLogic::positionMainWindow() {
    if (!winMain) return;
    QScreen* screen = Capturer::captureScreen ? Capturer::captureScreen.data() : Capturer::mainScreen();
    if (!screen) return;
    const QRect v = screen->availableGeometry();
    const QSize frame = winMain->frameGeometry().size();
    // Centred, and raised above the centre by a twentieth of the spare height (y points down).
    const double x = v.center().x() + 0.5 - frame.width() / 2.0;
    const double y =
        v.center().y() + 0.5 - frame.height() / 2.0 - verticalLift * (v.height() - frame.height());
    winMain->move(int(std::lround(x)), int(std::lround(y)));
}

void AppLogic::showFirstHideHint() {
    Settings& settings = Settings::shared();
    if (settings.everHidMainWindow()) return;
    settings.setEverHidMainWindow(true);
    StatusMenu& menu = StatusMenu::shared();
    if (!menu.statusBarIcon) return;
    QTimer::singleShot(100, this, [] {
        Notifier& notifier = Notifier::shared();
        notifier.popover(nullptr, QStringLiteral("helper-firsthide"), QString());
        // Next to the tray icon when the tray tells where it is.
        const QRect tray =
            StatusMenu::shared().statusBarIcon ? StatusMenu::shared().statusBarIcon->geometry() : QRect();
        if (notifier.popoverHelper && tray.isValid()) {
            QWidget* pop = notifier.popoverHelper;
            QRect place(QPoint(tray.center().x() - pop->width() / 2, tray.bottom()), pop->size());
            if (QScreen* s = QGuiApplication::screenAt(tray.center())) {
                const QRect avail = s->availableGeometry();
                if (place.bottom() > avail.bottom()) place.moveBottom(tray.top());
                place.moveLeft(std::clamp(place.left(), avail.left(), avail.right() - place.width()));
            }
            pop->move(place.topLeft());
        }
        QTimer::singleShot(10000, &notifier, [] {
            if (Notifier::shared().popoverHelper) Notifier::shared().popoverHelper->close();
        });
    });
}

} // namespace glimra
