/*
 * Sizes, places and shows the floating thumbnail panel and turns its key presses into actions on
 * the hub's current screenshot. showThumbnail gets a size from layoutFor and a position from
 * placeFor, fills the content, then runs present, at once or after a short wait when the editor
 * has to leave the screen first. Key presses come in through the window's keyDown hook and reach
 * handleKey as KeyEvt values. hide empties the thumbnail and closes the window but keeps both
 * objects, so the next capture reuses them. Telemetry presets are set before the action or event
 * they describe.
 */
#include "ui/PreviewWindowController.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "canvas/QtKeys.h"
#include "core/KeyEvt.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "output/FileNameTemplate.h"
#include "output/OutputRoad.h"
#include "platform/DispatchQueue.h"
#include "platform/WindowList.h"
#include "ui/CtrlButton.h"
#include "ui/KeyableWindow.h"
#include "ui/PreviewViewController.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

constexpr int presentDelayMs = 100;

// Halves away from zero.
int roundHalfAway(double v) {
    return int(std::round(v));
}

void preset(const QString& type, const QString& method) {
    Telemetry::shared().setPreset(type, {{QStringLiteral("method"), method}});
}

bool visible(QWidget* w) {
    return w && w->isVisible();
}

// Moves the panel by drags that no control takes: the grip, the margins, the background.
class PanelMover : public QObject {
public:
    explicit PanelMover(QWidget& window) : QObject(&window), window(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            // The grab point inside the panel: a press at (510, 320) on a panel at (400, 300)
            // stores (110, 20), and a pointer at (530, 330) then puts the panel at (420, 310).
            offset = e->globalPosition().toPoint() - window.pos();
            dragging = true;
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // The button test ends the drag even when the release was never delivered here.
            if (!dragging || !(e->buttons() & Qt::LeftButton)) return false;
            window.move(e->globalPosition().toPoint() - offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            dragging = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget& window;
    QPoint offset;
    bool dragging = false;
};

} // namespace

// Returns the stored function by reference, so assigning to it changes the position used by later
// thumbnails that are shown without `at`.
std::function<QPointF()>& PreviewWindowController::pointer() {
    static std::function<QPointF()> at = [] { return QPointF(QCursor::pos()); };
    return at;
}

PreviewWindowController::PreviewWindowController(QObject* parent)
    : QObject(parent),
      win(std::make_unique<KeyableWindow>(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)) {
    win->setObjectName(QStringLiteral("preview"));
    win->setWindowTitle(QStringLiteral("Glimra Preview"));
    win->setAttribute(Qt::WA_TranslucentBackground);
    win->resize(contentWidth, 175);
    // Needs the window to exist, as it keeps a reference to it. Being declared after win, it is
    // also destroyed first, while that widget is still alive.
    content = std::make_unique<PreviewViewController>(*win, *this);
    new PanelMover(*win);
    win->keyDown = [this](QKeyEvent& event) {
        const int code = keyCodeFromQt(event.key(), event.modifiers());
        // A negative code stands for a key without a counterpart in this numbering; it is reported
        // as not handled.
        if (code < 0) return false;
        return handleKey(KeyEvt{code, modifiersFromQt(event.modifiers()), event.text()});
    };
    win->didResignKey = [this] { windowDidResignKey(); };
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward declares.
PreviewWindowController::~PreviewWindowController() = default;

// Scales the image to 186 points of width, with the row capped at 190. For 1920 x 1080 the row is
// 104.6, rounded to 105, the panel is 9 + 45 + 105 = 159 high when auto-closing or 175 otherwise,
// and the image is 187 wide. An empty image gives all zeros, which also keeps the divisions valid.
PreviewWindowController::Layout PreviewWindowController::layoutFor(int w, int h, bool autoClosing) {
    Layout out;
    if (w < 1 || h < 1) return out;
    out.row = std::min(roundHalfAway(double(h) * rowFactor / w), maxRow);
    out.height = (autoClosing ? paddingAuto : paddingManual) + fixedRest + std::max(out.row, minRow);
    // Uses the row without its floor to keep the proportions: 2000 x 50 gives a row of 5 and a
    // width of 200, though the panel reserves 20 points for it.
    out.imageWidth = roundHalfAway(double(out.row) * w / h);
    return out;
}

// Picks the side by the nearer edge of the rectangle. With x from 100 to 500, y from 100 to 400,
// the pointer at (500, 400) and a height of 175, the panel goes to (296, 225), left of and above
// the pointer. Equal distances put it to the right and above.
QPointF PreviewWindowController::placeFor(const QPointF& p, const QRectF& rect, int height,
                                          const QList<QRectF>& screens) {
    double x = std::abs(rect.right() - p.x()) < std::abs(rect.left() - p.x()) ? p.x() - contentWidth : p.x();
    double y = std::abs(rect.top() - p.y()) < std::abs(rect.bottom() - p.y()) ? p.y() : p.y() - height;
    for (const QRectF& frame : screens) {
        // Edges count as inside, so a pointer on the border of two screens is clamped to both in
        // turn. With the pointer on no screen the position stays unclamped.
        if (!frame.contains(p)) continue;
        x = std::max(x, frame.left());
        // The far edge is applied after the near one, so it wins when a screen is smaller than the
        // panel.
        x = std::min(x, frame.right() - contentWidth);
        y = std::max(y, frame.top());
        y = std::min(y, frame.bottom() - height);
    }
    return {x, y};
}

void PreviewWindowController::showThumbnail(const QImage& image, const QRectF& rect,
                                            std::optional<QPointF> at) {
    const bool autoClosing = Settings::shared().thumbnailClosing() == QLatin1String("auto");
    const Layout l = layoutFor(image.width(), image.height(), autoClosing);
    content->imgPreview->image = image;
    content->imgPreview->update();
    content->ctrlHelperTooltip->hide();
    content->imageRow = l.row;
    content->imageWidth = l.imageWidth;

    QList<QRectF> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens << QRectF(s->geometry());
    const QPointF place = placeFor(at ? *at : pointer()(), rect, l.height, screens);
    // The height differs per image, so the fixed size is renewed for each thumbnail.
    win->setFixedSize(contentWidth, l.height);
    win->move(int(std::lround(place.x())), int(std::lround(place.y())));

    content->updateControls();
    Telemetry::shared().event(QStringLiteral("preview"),
                              {{QStringLiteral("width"), l.imageWidth}, {QStringLiteral("height"), l.row}});

    AppLogic& hub = AppLogic::shared();
    // Settings stays open: the panel floats above it. Only the editor goes, as its shot is now
    // the panel's.
    if (editorWasOpen || visible(hub.winMain)) {
        // Good for one thumbnail only; the next one must not wait because of an editor that left
        // earlier.
        editorWasOpen = false;
        hub.hideMainWindow();
        // Passing this as the context drops the pending call if the controller is destroyed
        // meanwhile.
        QTimer::singleShot(presentDelayMs, this, &PreviewWindowController::present);
    } else {
        present();
    }
    for (CtrlButton* b : {content->btnEdit.data(), content->btnCopy.data(), content->btnSave.data(),
                          content->btnUpload.data(), content->btnOCR.data()}) {
        // The buttons live on between thumbnails, so a hover or pressed look from the last use is
        // cleared.
        b->mouseState = QStringLiteral("normal");
        b->updateAppearance();
    }
}

void PreviewWindowController::present() {
    // winId() creates the native window if needed, so the id is valid before show(). Only X11 has
    // such an id to pass on.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        WindowList::shared().showOnAllDesktops(quint32(win->winId()));
    win->show();
    KeyableWindow::takeKeyboard(*win);
}

void PreviewWindowController::hide() {
    content->imgPreview->image.reset();
    content->imgPreview->update();
    win->close();
    Telemetry::shared().event(QStringLiteral("hidePreview"));
}

void PreviewWindowController::windowDidResignKey() {
    // A panel that is already closing says nothing more.
    if (!win->isVisible()) return;
    if (Settings::shared().thumbnailClosing() != QLatin1String("auto")) return;
    preset(QStringLiteral("hidePreview"), QStringLiteral("blur"));
    hide();
}

// Letter shortcuts need Command and return false without it, so the key is not claimed. Option and
// Control are not checked: Command+Option+C copies just as Command+C does.
bool PreviewWindowController::handleKey(const KeyEvt& key) {
    const bool shift = key.modifierFlags.testFlag(KeyModifier::Shift);
    const bool command = key.modifierFlags.testFlag(KeyModifier::Command);
    std::fprintf(stderr, "preview: %d %d %d %d %d %s\n", key.keyCode, shift, command,
                 key.modifierFlags.testFlag(KeyModifier::Option),
                 key.modifierFlags.testFlag(KeyModifier::Control), key.characters.toUtf8().constData());
    // The key name is built from Shift and Command alone, so other modifiers do not show up in the
    // reported method.
    const QString method =
        QStringLiteral("preview:") + keyName(KeyEvt{key.keyCode, modifiers(shift, command), {}});
    AppLogic& hub = AppLogic::shared();
    switch (key.keyCode) {
    case 1: // S
        if (!command) return false;
        if (shift) {
            preset(QStringLiteral("saveImageAs"), method);
            hub.hideMainWindow();
            if (OutputRoad* road = hub.outputRoad())
                road->saveImageAs(std::nullopt, FileNameTemplate::fileName(
                                                    hub.screenshotDate.value_or(QDateTime::currentDateTime()),
                                                    hub.metadata.value(QStringLiteral("app"))));
        } else {
            preset(QStringLiteral("saveImage"), method);
            // The first argument is the quiet flag: off for this explicit save, on for the one
            // Escape makes below.
            if (hub.saveImageHook) hub.saveImageHook(false, false);
        }
        return true;
    case 8: // C
        if (!command) return false;
        preset(QStringLiteral("copyImage"), method);
        if (hub.copyImageHook) hub.copyImageHook(false, false);
        return true;
    case 12: // Q
    case 13: // W
        if (!command) return false;
        hub.hideMainWindow();
        return true;
    case 14: // E
        if (!command) return false;
        [[fallthrough]];
    case 120: // F2
        preset(QStringLiteral("uploadImage"), method);
        hub.uploadImage();
        return true;
    case 31: // O
        if (!command) return false;
        preset(QStringLiteral("ocr"), method);
        hub.hideMainWindow();
        if (hub.imgSource) {
            timerStart(QStringLiteral("OCR"));
            // A local copy keeps the recognized image independent of what the hub loads next.
            const QImage image = *hub.imgSource;
            Ocr::ocr(image, Framer::shared().dpr.get() > 0 ? Framer::shared().dpr.get() : 1.0,
                     [](const QString& text) {
                         // The text is passed to the main queue, so the hub handles it there and
                         // not inside the recognizer's callback.
                         DispatchQueue::main().async(
                             [text] { AppLogic::shared().handleRecognizedText(text); });
                     });
        }
        return true;
    case 35: // P
        if (!command) return false;
        preset(QStringLiteral("pin"), method);
        hub.pinImage();
        hide();
        return true;
    case 36: // Return
    case 76: // keypad Enter
        preset(QStringLiteral("show"), method);
        hub.showMainWindow();
        hide();
        return true;
    case 53: // Escape
        preset(QStringLiteral("hidePreview"),
               QStringLiteral("hotkey:") + keyName(KeyEvt{53, modifiers(shift, command), {}}));
        // Copying and saving are separate settings, so Escape may do both, one or neither before
        // the panel closes.
        if (Settings::shared().copyOnEsc()) {
            preset(QStringLiteral("copyImage"), method);
            if (hub.copyImageHook) hub.copyImageHook(false, false);
        }
        if (Settings::shared().saveOnEsc()) {
            preset(QStringLiteral("saveImage"), method);
            if (hub.saveImageHook) hub.saveImageHook(true, false);
        }
        hide();
        return true;
    case 48: // Tab does nothing while the panel has the keyboard
        return true;
    default:
        return false;
    }
}

} // namespace glimra
