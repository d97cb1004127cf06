#pragma once

#include "annotations/ProtoObject.h"
#include "annotations/Rect.h"
#include "canvas/Handlers.h"
#include "platform/layers/Layer.h"
#include "platform/layers/ShapeLayer.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimra {

class EditorLayers;

// Owns the annotation objects: their list, the active one, the armed tool, the layers they
// draw into and the spotlight curtain. Routes the canvas's pointer and key events to them,
// copies and pastes them, and writes and reads the scene JSON the undo history keeps.
class ObjectHandlers {
public:
    static ObjectHandlers& shared();
    ObjectHandlers();
    ~ObjectHandlers();

    // What the manager needs of the hub, the editor window and the backdrop; each may be unset.
    struct Hub {
        std::function<void(const QString& mode)> selectionStatusChanged;
        std::function<void()> selectCropTool;
        std::function<void(const QString& type)> updateEditorPanel; // the option bar for a class
        std::function<void()> muteEditorPanel;
        std::function<void()> unmuteEditorPanel;
        std::function<void()> updateCanvasPaddings;
        std::function<QString()> colorCopyString;
        std::function<double()> innerRadiusPx;
        std::function<QColor()> bestCanvasColor; // may run off the main thread
        std::function<bool()> backdropOn;
        // Puts an image overlay's bitmap on the clipboard; by default as a plain clipboard image.
        std::function<void(const QImage& image)> copyImageToClipboard;
        // The highlighter's tip preview: (placeholder, its first sublayer, pointer in view points).
        std::function<void(ShapeLayer&, ShapeLayer*, double x, double y)> drawCursorPreview;
    } hub;

    LayerPtr layer;
    std::shared_ptr<ShapeLayer> lcurtain;
    LayerPtr lcontrol;
    std::shared_ptr<ShapeLayer> lplaceholder;
    LayerPtr lcanvas;
    std::optional<int> active;
    std::vector<std::unique_ptr<ProtoObject>> objects;
    int counterCount = 0;
    QString createOnClick;
    QString prevCreated;
    bool continuousCreation = true;
    double tsMouseDown = 0;
    std::optional<QString> copiedString;
    std::optional<QString> copiedType;
    std::optional<int> selectedIndex;

    static const QStringList& defaultPalette();
    static constexpr double curtainAlpha = 0.214;

    // Hands the manager's layers and drawing to the canvas tree (before its first image) and
    // its event side to the router.
    void installInto(EditorLayers& layers);
    void installInto(Handlers& handlers);

    // Manager.
    ProtoObject* activeObj();
    void deactivate();
    ProtoObject* createObject(const QString& type);
    ProtoObject* addObject(const QString& type, const Rect& rect);
    void select(int index);
    void removeObject(int index);
    void removeAll();
    void draw();
    void sortLayers();
    void setActiveProperty(const QString& name, const QString& value);
    QStringList getPalette() const;
    QString getActiveType() const;
    bool activeInRange() const { return active && *active >= 0 && *active < int(objects.size()); }
    bool isEditing();
    void updateCounterCount();
    Rect getRect();
    Rect getBoundingRect() const;
    Rect getImagesBoundingRect() const;
    QString getTypesSummary() const;
    QString getTexts() const;
    void syncToolbar();
    void selectionStatusChanged(const QString& mode);
    // The curtain's path for the current objects, image pixels; empty when no object wants one.
    QPainterPath curtainPath(const Rect& canvas, double radius) const;

    // Clipboard and scene.
    void copyActive(const KeyEvt& key);
    // False when the clipboard holds no image; true when it did, pasted or refused with a warning.
    bool pasteImage();
    void duplicate(int shift);
    void pasteObject(const QString& type, const QString& json, const QString& method, int shift);
    // One object of a scene: its module-qualified type name and its JSON record.
    struct Record {
        QString type;
        QString body;
        bool operator==(const Record&) const = default;
    };
    using Scene = std::vector<Record>;
    // The scene: every object not being drawn, as [type name, object JSON] pairs.
    QString sceneJSON() const;
    // The same scene as records, and the text of records. `stacking` receives each record's
    // z-position, record by record: the list's order is the creation order, not the stacking.
    Scene sceneRecords(std::vector<double>* stacking = nullptr) const;
    static QString sceneText(const Scene& scene);
    // A scene's text read back; nothing when it is not a scene (entries with fewer than two
    // strings are skipped).
    static std::optional<Scene> parseScene(const QString& json);
    // Replaces the scene. Text that is not a scene leaves the objects as they were (false).
    bool restore(const QString& json, std::optional<int> activeIndex);
    // `stacking`, the records' z-positions as `sceneRecords` gave them, stacks the objects again
    // as they were; without it (or when it does not fit) they stack in list order, the first lowest.
    void restore(const Scene& scene, std::optional<int> activeIndex,
                 const std::vector<double>* stacking = nullptr);
    // The marker a copy puts on the system clipboard: "Glimra " and the type without "Obj".
    static QString clipboardMarker(const QString& type);

    // Event dispatch (the canvas router's side).
    bool handlesMouse(int button, QPointF point);
    std::optional<int> getResponder(QPointF point);
    QString getCursor(double dx, double dy);
    void mouseDown(const MouseEvt& event, QPointF point, int button);
    void mouseDrag(const MouseEvt& event, QPointF point, int button);
    void mouseUp(const MouseEvt& event, QPointF point, int button);
    void dblClick(const MouseEvt& event, QPointF point, int button);
    // `hasEvent` is false for keys the program synthesises.
    void keyDown(const KeyEvt& key, bool hasEvent = true);
    void keyUp(const KeyEvt& key, bool hasEvent = true);
    void escEvent();
    bool anyCreating() const;

private:
    // The router's view of the manager.
    struct Route : Handlers::Objects {
        ObjectHandlers& o;
        explicit Route(ObjectHandlers& owner) : o(owner) {}
        bool handlesMouse(int button, double x, double y) override { return o.handlesMouse(button, {x, y}); }
        void mouseDown(const MouseEvt& e, double x, double y, int b) override { o.mouseDown(e, {x, y}, b); }
        void mouseDrag(const MouseEvt& e, double x, double y, int b) override { o.mouseDrag(e, {x, y}, b); }
        void mouseUp(const MouseEvt& e, double x, double y, int b) override { o.mouseUp(e, {x, y}, b); }
        void dblClick(const MouseEvt& e, double x, double y, int b) override { o.dblClick(e, {x, y}, b); }
        std::optional<int> getResponder(double x, double y) override { return o.getResponder({x, y}); }
        QString getCursor(double x, double y) override { return o.getCursor(x, y); }
        void escEvent() override { o.escEvent(); }
        bool hasActive() const override { return o.active.has_value(); }
        QString createOnClick() const override { return o.createOnClick; }
        int objectCount() const override { return int(o.objects.size()); }
        QString objectState(int i) const override;
        void setObjectState(int i, const QString& state) override;
        void highlightKnobs(double x, double y) override;
    };

    double topZ() const;
    // Objects at one z-position (image overlays, blur objects) are drawn in the order of their
    // layers: keeps that order the list's, as creating and removing objects do.
    void keepLayersInListOrder();
    // Reports a missing or out-of-range active object for `function`; true when there is one.
    bool checkActive(const QString& function, const QString& outOfRangeMessage);
    Route route{*this};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace glimra
