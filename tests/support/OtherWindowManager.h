#pragma once

#include "support/PrivateScreen.h"

#include <QProcess>
#include <QString>

namespace glimra::test {

// A private Xvfb screen (1920x1080, like the suite's) managed by another window manager than
// the suite's jwm, for behaviour that must hold under both. `display` stays empty when the
// server or the window manager is not installed or does not come up; `why` says which.
class OtherWindowManager {
public:
    explicit OtherWindowManager(const QString& program);
    ~OtherWindowManager();
    OtherWindowManager(const OtherWindowManager&) = delete;
    OtherWindowManager& operator=(const OtherWindowManager&) = delete;

    QString display; // ":N"
    QString why;

private:
    PrivateScreen screen; // outlives the manager on it
    QProcess manager;
};

} // namespace glimra::test
