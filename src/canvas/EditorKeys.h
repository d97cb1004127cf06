#pragma once

#include "canvas/Handlers.h"
#include "core/KeyEvt.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// The editor's key commands for objects, selection and undo: text editing first, Escape,
// the undo keys, the single-letter tool keys, then the crop tool, the objects and the zoom
// keys. The router hands every key here after recording it as held.
class EditorKeys : public Handlers::Keys {
public:
    static EditorKeys& shared();

    // What the keys need of the hub, the editor window, the crop tool and pan and zoom.
    struct Hub {
        std::function<bool()> hasImage;
        std::function<bool()> hideHelpers; // true when it hid a panel
        std::function<bool()> isAnyHelperVisible;
        std::function<void()> copyImage; // the rendered image to the clipboard, editor hidden
        std::function<void()> saveImage; // quiet save, editor hidden
        std::function<void()> hideMainWindow;
        std::function<void(const QString& type, const QString& method)> chooseDrawingTool;
        std::function<void()> selectCropTool;
        std::function<void(const QString& method)> switchBackdrop;
        // Keys while an image is open, the crop tool is off and no object is active.
        std::function<void(const KeyEvt& key)> backdropHotkey;
        std::function<bool()> cropOn;
        std::function<void(const KeyEvt& key)> cropKeyDown;
        std::function<void(const KeyEvt& key)> zoomHotkey;
        std::function<void(const KeyEvt& key, bool allowed)>
            rulerKeyDown; // allowed: no selection, no active object
        std::function<void()> rulerKeyUp;
        std::function<void()> commandReleased; // pan and zoom re-settle after Command is let go
        std::function<void()> appendCapture;   // a new area capture added to the open screenshot
        std::function<void(const QString& method)> quitOrClose;
        std::function<void()> uploadImage;
        std::function<void()> pinImage; // the current image as a floating window
        std::function<void(bool realPixels)> setRealPixels;
        // A colour as the readout shows it (display text) and as it is copied (copy text).
        struct Color {
            QString display;
            QString copy;
            QColor color;
        };
        std::function<std::optional<Color>()> readoutColor;
        // The darkest pixel of the 20 x 20 image-pixel square around an image point.
        std::function<std::optional<Color>(double ix, double iy)> darkestColor;
        std::function<void(const QString& text, const QString& title, const QString& message,
                           const QColor& color)>
            copyText;
        // The selection becomes an erasing, a blurring or a rectangle object; the blur reports
        // whether the object could be made.
        std::function<void()> eraseSelection;
        std::function<bool()> blurSelection;
        std::function<void()> selectionToRectangle;
        // Text recognition of the whole image; the image's size in points decides whether it may.
        std::function<void()> recognizeText;
        std::function<QSize()> imageSizeInPoints;
        std::function<void()> updateStatusBar;
        std::function<QString()> metadataTable; // the current screenshot's metadata, for the console
    } hub;

    void keyDown(const KeyEvt& key) override;
    void keyUp(const KeyEvt& key) override;

    // Installs itself as the router's key handler.
    void installInto(Handlers& handlers) { handlers.keys = this; }

    // The drawing tool a letter key arms without Command or Shift, or empty.
    static QString toolForKey(int keyCode);

private:
    void escape(const KeyEvt& key);
    void copyColor(const KeyEvt& key);
    // Steps on a crop selection; true when the key is done with.
    bool selectionKey(const KeyEvt& key);
    bool maintenanceKey(const KeyEvt& key);
    void recognizeText(const KeyEvt& key);
    void finishDrawn();
    void armTool(const QString& type, const QString& method);
    bool hasImage() const { return hub.hasImage && hub.hasImage(); }
    bool cropOn() const { return hub.cropOn && hub.cropOn(); }
};

} // namespace glimra
