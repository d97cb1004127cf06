#pragma once

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace glimra {

// A frameless window that takes the keyboard and hands its owner every key press (Tab and
// Escape included, which Qt would otherwise use for focus moves) and the loss of key status.
class KeyableWindow : public QWidget {
    Q_OBJECT
public:
    explicit KeyableWindow(Qt::WindowFlags flags = Qt::FramelessWindowHint, QWidget* parent = nullptr);

    // Brings a window to the front with the keyboard. Window managers may refuse a window of a
    // program that was not active; the request is then made again as a taskbar would make it.
    static void takeKeyboard(QWidget& window);

    // True when the key was used.
    std::function<bool(QKeyEvent& event)> keyDown;
    std::function<void()> didResignKey;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace glimra
