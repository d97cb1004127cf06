#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRandomGenerator>
#include <QRect>
#include <QScrollArea>

namespace glimra::test {

// A picture that tells apart where a scroll stitched: random 4-pixel blocks, taller than the
// window that scrolls it.
inline QImage scrollBlocks(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(9);
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4) {
            const QRgb c = 0xff000000u | (rng.generate() & 0xffffffu);
            for (int dy = 0; dy < 4 && y + dy < height; ++dy)
                for (int dx = 0; dx < 4 && x + dx < width; ++dx)
                    reinterpret_cast<QRgb*>(img.scanLine(y + dy))[x + dx] = c;
        }
    return img;
}

// A frameless scroll area placed exactly, without scroll bars, that a capture's wheel events
// scroll.
class ScrollWindow : public QScrollArea {
public:
    ScrollWindow(const QRect& geometry, const QImage& content) {
        setWindowFlags(Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                       Qt::WindowStaysOnTopHint);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* label = new QLabel;
        label->setPixmap(QPixmap::fromImage(content));
        label->setFixedSize(content.size());
        setWidget(label);
        setGeometry(geometry);
    }
};

} // namespace glimra::test
