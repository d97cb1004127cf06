#pragma once

#include <QColor>
#include <QWidget>

namespace glimra {

// The dark ground of a coloured popover: fills its bounds with one opaque colour and keeps
// the whole area of the widget it is placed in.
class PopoverBackgroundView : public QWidget {
    Q_OBJECT
public:
    static constexpr float red = 0.16f, green = 0.16f, blue = 0.17f;
    static QColor color() { return QColor::fromRgbF(red, green, blue); }

    explicit PopoverBackgroundView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace glimra
