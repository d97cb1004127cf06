#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace glimra {

class KeyableWindow;
class PreviewViewController;
struct KeyEvt;

// The small thumbnail panel after a capture: 204 points wide, one corner at the pointer, above
// every other window. Its keys and buttons act on the hub's current screenshot. Made once and
// reused for every thumbnail.
class PreviewWindowController : public QObject {
    Q_OBJECT
public:
    explicit PreviewWindowController(QObject* parent = nullptr);
    ~PreviewWindowController() override;

    // Runs one key press; true when the key is one of the panel's.
    bool handleKey(const KeyEvt& key);
    // `rect` is the captured rectangle in global points (y down); `at` stands for the pointer
    // when given.
    void showThumbnail(const QImage& image, const QRectF& rect, std::optional<QPointF> at = std::nullopt);
    void present();
    void hide();

    KeyableWindow* window() const { return win.get(); }
    // Whether the editor or the preferences were on screen when the thumbnail was asked for
    // (the hub hides the editor first); the panel then waits for them to go.
    bool editorWasOpen = false;
    PreviewViewController* controller() const { return content.get(); }

    // The sizes of the panel for an image of w x h pixels: the image row (before its 20-point
    // floor), the panel's height and the image's width.
    struct Layout {
        int row = 0;
        int height = 0;
        int imageWidth = 0;
    };
    static Layout layoutFor(int w, int h, bool autoClosing);
    // Where the panel goes: from the pointer towards the inside of the captured rectangle,
    // kept inside the screens that hold the pointer.
    static QPointF placeFor(const QPointF& pointer, const QRectF& rect, int height,
                            const QList<QRectF>& screens);

    static constexpr int contentWidth = 204;
    static constexpr int maxRow = 190;
    static constexpr int minRow = 20;
    static constexpr int rowFactor = 186;
    static constexpr int fixedRest = 45;
    static constexpr int paddingAuto = 9;
    static constexpr int paddingManual = 25;
    // The pointer's position in global points; tests put the pointer where they need it.
    static std::function<QPointF()>& pointer();

private:
    void windowDidResignKey();

    std::unique_ptr<KeyableWindow> win;
    std::unique_ptr<PreviewViewController> content;
};

} // namespace glimra
