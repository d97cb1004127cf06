#pragma once

#include "canvas/MouseEvt.h"
#include "core/KeyEvt.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace glimra {

// The canvas's input router. At each mouse-down it picks the owner of the gesture (pan and
// zoom, the crop tool or the annotation objects), keeps that as the mouse mode until the
// mouse-up, converts view points to view device pixels and ends every event by flushing
// the render request.
class Handlers {
public:
    // The tools the router hands gestures to; their owners install themselves.
    struct PanZoom {
        virtual ~PanZoom() = default;
        virtual void panStart(int button, double x, double y) = 0;
        virtual void panDrag(int button, double x, double y) = 0;
        virtual void panEnd(int button, double x, double y) = 0;
        virtual void scrollWheel(const MouseEvt& event, const std::array<bool, 6>& buttons, double x,
                                 double y) = 0;
        virtual void magnify(const MouseEvt& event, double x, double y) = 0;
        virtual bool isDragging() const = 0;
    };
    struct CropTool {
        virtual ~CropTool() = default;
        virtual bool on() const = 0;
        virtual void mouseDown(const MouseEvt& event, int button, double x, double y) = 0;
        virtual void mouseDrag(const MouseEvt& event, double x, double y) = 0;
        virtual void mouseUp(const MouseEvt& event, double x, double y) = 0;
        virtual void mouseMoved(double x, double y) = 0;
        virtual QString cursor(double x, double y) = 0;
    };
    struct Ruler {
        virtual ~Ruler() = default;
        virtual bool on() const = 0;
        virtual void commitMeasurement() = 0;
        virtual void handleMouseMove(double x, double y) = 0;
        virtual void changeSensitivity(const MouseEvt& event) = 0;
    };
    struct Objects {
        virtual ~Objects() = default;
        virtual bool handlesMouse(int button, double x, double y) = 0;
        virtual void mouseDown(const MouseEvt& event, double x, double y, int button) = 0;
        virtual void mouseDrag(const MouseEvt& event, double x, double y, int button) = 0;
        virtual void mouseUp(const MouseEvt& event, double x, double y, int button) = 0;
        virtual void dblClick(const MouseEvt& event, double x, double y, int button) = 0;
        // Index of the topmost object under the point.
        virtual std::optional<int> getResponder(double x, double y) = 0;
        virtual QString getCursor(double x, double y) = 0;
        virtual void escEvent() = 0;
        virtual bool hasActive() const = 0;
        virtual QString createOnClick() const = 0;
        virtual int objectCount() const = 0;
        virtual QString objectState(int index) const = 0;
        virtual void setObjectState(int index, const QString& state) = 0;
        // Hover feedback of the active object's handles.
        virtual void highlightKnobs(double x, double y) = 0;
    };
    // The editor's key commands (text editing, ruler, crop tool, objects, zoom keys).
    struct Keys {
        virtual ~Keys() = default;
        virtual void keyDown(const KeyEvt& event) = 0;
        virtual void keyUp(const KeyEvt& event) = 0;
    };
    // What the router needs of the application hub.
    struct Hub {
        std::function<bool()> hasImage;         // a screenshot is open (default: the canvas shows one)
        std::function<bool()> hasRenderedImage; // the rendered image exists
        std::function<void(const QString& cursor)> setCursor;
        std::function<void()> updateStatusBar;
        std::function<void(bool darkest, double x, double y)> identifyColor; // image pixels
        std::function<void(const MouseEvt& event)> dragOut; // Control-drag: drag the image out
    };

    static Handlers& shared();
    Handlers();

    double mouseDX = 0;
    double mouseDY = 0;
    QString mmode = QStringLiteral("default");
    QString mmodePrev = QStringLiteral("default");
    std::array<bool, 6> pressedMouseButtons{};

    // Not owned: each tool is a long-lived shared instance.
    PanZoom* frameHandlers = nullptr;
    CropTool* cropTool = nullptr;
    Ruler* ruler = nullptr;
    Objects* objectHandlers = nullptr;
    Keys* keys = nullptr;
    Hub hub;

    void mouseDown(const MouseEvt& event, int button, double x, double y);
    void mouseDrag(const MouseEvt& event, int button, double x, double y);
    void mouseUp(const MouseEvt& event, int button, double x, double y);
    void keyDown(const KeyEvt& event);
    void keyUp(const KeyEvt& event);
    void scrollWheel(const MouseEvt& event, double x, double y);
    void updateCursor();
    void mouseMoved(const MouseEvt& event, double x, double y);
    void magnify(const MouseEvt& event, double x, double y);

    // The cursor name `updateCursor` chooses now.
    QString chooseCursor() const;

private:
    // Without the hub, the canvas's own image tells.
    bool hasImage() const;
    // Pointer positions reach the tools one device pixel to the left of the plain product.
    static std::pair<double, double> pointerToDevice(double x, double y);
    bool cropOn() const { return cropTool && cropTool->on(); }
    bool rulerOn() const { return ruler && ruler->on(); }
    void endOfEvent();
    // Owns the short cursor timers, so none outlives the router.
    std::unique_ptr<QObject> timerContext = std::make_unique<QObject>();
};

} // namespace glimra
