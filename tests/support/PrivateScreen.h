#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

namespace glimra::test {

// An Xvfb server of its own, on a free display it picks itself, for a test whose display must
// differ from the suite's or go away under a running app. `display` stays empty when the server
// is not installed or does not come up; `why` says which.
class PrivateScreen {
public:
    explicit PrivateScreen(QSize size = {1920, 1080});
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    // Ends the server, as when the user's session ends under the programs on it.
    bool stop();

    QString display; // ":N"
    QString why;

private:
    QProcess server;
};

} // namespace glimra::test
