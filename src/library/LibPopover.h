#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace glimra {

class LibViewController;

// The tray's library popover: a frameless window under the tray icon holding the library
// window. It closes when the user turns to another window, unless quick look keeps it open.
class LibPopover : public QWidget {
    Q_OBJECT
public:
    static LibPopover& shared();
    // Deletes the shared one; the next shared() makes a new one, as a new process would (tests).
    static void dropShared();
    LibPopover();
    ~LibPopover() override;

    // Installs the tray's and the hub's library hooks (start-up).
    static void install();

    // Opens the popover under the tray icon and records how (the "lib:show" event).
    void showPopover(const QString& method);
    // Opens it pointing at `anchor` (global), or goes back to the full menu when the library is off.
    void showLibraryPopover(const std::optional<QRect>& anchor);
    void togglePopover();
    void closePopover();

    // Where the popover goes for an anchor on a screen's available area.
    static QPoint placeBelow(const QRect& anchor, const QSize& size, const QRect& screen);

    LibViewController* libController = nullptr;
    bool transient = true;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followFocus();
    void placeAtAnchor();
    // Opens under the tray icon, and follows the icon while it may still be finding its place.
    void showAtTrayIcon();
    void followTrayIcon();
    QRect anchorRect;
    QElapsedTimer lastTransientHide;
    // From an opening until the window manager gives the popover the keyboard (or a while has
    // passed): focus moves meanwhile answer what came before, such as a dialog that just closed.
    bool awaitingFocus = false;
    QElapsedTimer shownAt;
    QTimer* trayWatch = nullptr;
    QElapsedTimer trayWatchStart;
};

} // namespace glimra
