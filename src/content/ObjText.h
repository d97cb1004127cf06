#pragma once

#include "annotations/ProtoObject.h"
#include "content/OTHelper.h"
#include "platform/layers/ShapeLayer.h"

#include <QPointer>

#include <array>
#include <memory>

namespace glimra {

// The text annotation: plain text on a rounded box in the object colour, with an optional
// pointer tail. It is typed in place in the shared editor; outside editing the canvas shows a
// bitmap of the finished box (`ltshot`). `rect` and the tail length are image pixels; font
// sizes and `maxWidth` are points of the image (pixels / dpr).
class ObjText : public ProtoObject {
public:
    ObjText(ObjectHandlers* parent, const LayerPtr& objects, const LayerPtr& control);
    ~ObjText() override;

    QString className() const override { return QStringLiteral("ObjText"); }

    void draw() override;
    void unselect() override;
    void select() override;
    void escEvent() override;
    QString getCursor(double x, double y) override;
    void mouseDown(const MouseEvt& event, QPointF point, int button) override;
    void mouseDrag(const MouseEvt& event, QPointF point, int button) override;
    void mouseUp(const MouseEvt& event, QPointF point, int button) override;
    void keyDown(const KeyEvt& key, bool hasEvent = true) override;
    void keyUp(const KeyEvt& key, bool hasEvent = true) override;
    void remove() override;
    bool isEmpty() const override;
    Rect getRect() const override;
    void changeSize(int step) override;
    // Adds "text", which the manager reads for the capture's labels.
    std::optional<QString> getProperty(const QString& name) const override;
    void setProperty(const QString& name, const QString& value) override;
    QString dump() const override;
    bool restore(const QString& json) override;
    void commitEdits() override;

    void appendText(const QString& addition) override;
    void beginEditing();
    void endEditing();
    void commitEdit();
    void layoutEditor();
    void styleEditor();
    void preRender();
    void preRenderMainThread();
    void showEditor();

    // The font size of the current size step, points.
    double fs() const;
    // The editor's layout and colours for this object (what `layoutEditor` and `styleEditor` set).
    OTHelper::Look look() const;
    // True while the shared editor shows this object.
    bool ownsEditor() const;

    static constexpr std::array<double, 10> fontsizes{12, 14, 17, 20, 28, 40, 55, 77, 110, 150};

    QPointer<OTHelper::Editor> editor;
    QString text;
    LayerPtr lbox;
    std::shared_ptr<ShapeLayer> lpointer;
    LayerPtr ltshot;
    QString textMode = QStringLiteral("editor");
    double maxWidth = 300;
    double mouseDownTime = 0;
    bool nobg = false;
    double pPerc = 0.38;
    double pDist = 30.0;
    QString pSide = QStringLiteral("b");
    bool initialized = false;

    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        bool nobg = false;
        QString text;
        double maxWidth = 300;
        double pPerc = 0.38;
        double pDist = 30;
        QString pSide = QStringLiteral("b");
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("nobg", s.nobg);
            v("text", s.text);
            v("maxWidth", s.maxWidth);
            v("pPerc", s.pPerc);
            v("pDist", s.pDist);
            v("pSide", s.pSide);
        }
    };

private:
    // The manager's half of `select()`: the active object becomes the selected one.
    void updateSelection();
    // Shows the text again after its size, width or background changed.
    void rerender();
    // Puts the editor at the rect's top-left corner at the current zoom.
    void placeEditor();
    // While editing the box is the editor's: its size, top edge kept.
    Rect editorRect() const;
    static double now();
    // Dies with the object: work that may outlive it (the editor's callback) checks it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace glimra
