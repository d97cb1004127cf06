#pragma once

#include "platform/ScreenGrabber.h"
#include "support/GlimraProcess.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace glimra::test {

// A real glimra whose editor window is driven from outside: files handed to it as a second
// copy would, keys and clicks through XTest, pixels grabbed from the X server.
class EditorProcess {
public:
    struct Window {
        quint32 id = 0;
        QRect client; // root coordinates, device pixels
        QString name;
    };

    // Starts glimra with the user's settings as they stand; `introOff` first marks the set-up
    // as done, so it starts in the tray alone. `workingDir` is its current folder.
    explicit EditorProcess(bool introOff = true, const QString& workingDir = {});

    bool ready() const { return glimra && glimra->started && isReady; }
    // Hands a path or glimra:// URL to the running copy the way a second start does.
    void hand(const QString& argument);
    // Waits until the log holds `text` for the `nth` time (1 = the first).
    bool sawTimes(const QString& text, int nth, int ms = 8000);

    // The visible top-level windows of this process.
    std::vector<Window> windows() const;
    // The editor: its largest visible window, when at least 200 pixels wide.
    std::optional<Window> editor() const;
    // The editor's client area as shown now; null without an editor.
    QImage grabEditor();
    // The editor's picture once it has held still for a fifth of a second.
    bool settle(QImage& shown, int ms = 5000);

    // Keys through XTest to the editor, once it is the active window.
    void type(const QString& keys);
    // The same to another window of the process.
    static void typeInto(const Window& window, const QString& keys);
    // A visible window of the process whose title is `name`.
    std::optional<Window> windowNamed(const QString& name) const;
    // The visible windows' titles and sizes, one a line, for failure messages.
    QString windowList() const;

    // The box of the largest patch of pixels within `tolerance` of `colour`.
    static QRect patchOf(const QImage& image, QColor colour, int tolerance = 3);
    static bool near(QColor a, QColor b, int tolerance = 3);

    std::unique_ptr<GlimraProcess> glimra;
    ScreenGrabber grabber;

private:
    bool isReady = false;
};

} // namespace glimra::test
