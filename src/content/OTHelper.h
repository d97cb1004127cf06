#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <tuple>

class QTextDocument;

namespace glimra {

// The text object's bubble: the outline of its pointer tail, the tail handle and its inverse,
// and the one in-place editor every text object types into. Rects are image pixels, y up.
class OTHelper {
public:
    // How the bubble's text is laid out and painted, in points of the image.
    struct Look {
        QFont font; // pixel size = the font size in points
        QColor text = Qt::white;
        QColor background = Qt::transparent;
        double cornerRadius = 0;
        double maxWidth = 300; // the box grows up to this width, then wraps
        double insetX = 0;
        double insetY = 0;
        bool operator==(const Look&) const = default;
    };

    // The shared editor: a plain-text view over the canvas that grows with its text up to
    // `maxWidth`, drawn `scale` view points per point of the image.
    class Editor : public QTextEdit {
    public:
        explicit Editor(QWidget* parent);

        void setLook(const Look& look);
        const Look& look() const { return current; }
        void setScale(double scale);
        double scale() const { return zoom; }
        // Replaces the text and puts the caret at its end.
        void setString(const QString& text);
        QString string() const { return toPlainText(); }
        // The box the text needs, points of the image.
        QSizeF contentSize() const { return points; }
        // Moves the box's top-left corner to `topLeft` (widget coordinates of the parent).
        void placeAt(QPointF topLeft);

        // Told whenever the box changes size (typing, wrapping, restyling).
        std::function<void()> onResize;

        // The minimum box width, points.
        static constexpr double minWidth = 40;
        static constexpr double maxHeight = 10000;

    protected:
        bool event(QEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;
        void keyReleaseEvent(QKeyEvent* event) override;
        void wheelEvent(QWheelEvent* event) override;

    private:
        void apply();
        void fit();
        Look current;
        double zoom = 1;
        QSizeF points{minWidth, 8};
        bool fitting = false;
    };

    // The tail triangle leaving side `side` of the box at `fraction` of its length, `length`
    // image pixels long, for a text of `fontSize` points; empty when the box is under 15 wide.
    static QPainterPath pointerPath(const QString& side, double x1, double y1, double w, double h,
                                    double fraction, double length, double fontSize);
    // The tail handle, view points.
    static QPointF pointerTip(const QString& side, double x1, double y1, double w, double h, double fraction,
                              double distance);
    // (fraction, length, side) of a tail whose tip lies at image point (px, py).
    static std::tuple<double, double, QString> pointerFromPoint(double x1, double y1, double w, double h,
                                                                double px, double py);

    // The shared editor, made on first use inside the canvas view that shows the editor's
    // layer tree and moved into a later one. Without a view it exists but is never shown.
    static Editor* makeEditor();

    // Lays `document` out as the bubble at `scale`: its font, wrap width and insets.
    static void layOut(QTextDocument& document, const Look& look, double scale, bool setWrapWidth);
    // The box a laid-out document needs at `scale`, in units of that scale.
    static QSizeF boxSize(QTextDocument& document, const Look& look, double scale);
    // The bubble drawn off screen at one point of the image per point: `dpr` pixels per point.
    // `size` gets the box in points. A null image when no bitmap can be made.
    static QImage render(const QString& text, const Look& look, double dpr, QSizeF* size);
    // The width lines wrap at (the box less its side insets) at `scale`, whole units.
    static int wrapWidth(const Look& look, double scale);
    // `font` at `pixels` view units, fractional sizes included.
    static QFont scaledFont(const QFont& font, double pixels, double dpi);
};

} // namespace glimra
