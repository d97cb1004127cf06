#pragma once

#include <QObject>

#include <memory>

namespace glimra {

// Tells about every press of the left, middle or right button and every wheel click anywhere
// on the X display while it runs, without grabbing the pointer: it listens to the input extension's raw
// button events on the root window, so the windows under the pointer still get their
// clicks. Without an X display (offscreen tests) it stays silent.
class PointerPressWatch : public QObject {
    Q_OBJECT
public:
    explicit PointerPressWatch(QObject* parent = nullptr);
    ~PointerPressWatch() override;

    bool start(); // false when the display or its input extension cannot be reached
    void stop();
    bool running() const;

Q_SIGNALS:
    void pressed();
    // Vertical wheel clicks that arrived together: positive for clicks that scroll the content
    // up (towards its end), negative for the other way.
    void wheeled(int notches);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace glimra
