#pragma once

#include <QProcess>
#include <QString>

namespace glimra::test {

// A second X server of its own (Xorg with the dummy video driver) that shows two RandR
// monitors side by side: 1920x1080 at the left (primary) and 1280x1024 at its right, so the
// program sees the same two screens a desk with two monitors gives. `display` stays empty
// when Xorg or its dummy driver is not installed, or cannot be started here.
class DummyDisplay {
public:
    DummyDisplay();
    ~DummyDisplay();
    DummyDisplay(const DummyDisplay&) = delete;
    DummyDisplay& operator=(const DummyDisplay&) = delete;

    QString display; // ":N"
    QString why;     // what went wrong when `display` is empty

private:
    QProcess server;
};

} // namespace glimra::test
