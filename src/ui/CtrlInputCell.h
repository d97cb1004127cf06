#pragma once

#include <QColor>
#include <QLineEdit>
#include <QRectF>

namespace glimra {

// A text field that draws its own rounded box, a faint one at rest and an accent-coloured one
// while it is edited, with its text vertically centred and one point up.
class CtrlInputCell : public QLineEdit {
    Q_OBJECT
public:
    explicit CtrlInputCell(QWidget* parent = nullptr);
    explicit CtrlInputCell(const QString& text, QWidget* parent = nullptr);

    // Settable like the other properties of the field; the drawing uses `cornerRadius` only.
    QColor borderColor = Qt::black;
    double cornerRadius = 5.0;

    // The box as drawn: its rectangle, line width, fill and stroke.
    struct Box {
        QRectF rect;
        double lineWidth = 0;
        QColor fill, stroke;
    };
    // Being edited: the field has the keyboard focus, so its cursor is in it.
    bool isEditing() const;
    Box box() const;

    // `a` moved by `fraction` toward `b`, as the colours of a blend; invalid when either is.
    static QColor blended(const QColor& a, double fraction, const QColor& b);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setUp();
};

} // namespace glimra
