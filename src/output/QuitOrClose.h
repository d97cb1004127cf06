#pragma once

#include <QString>

#include <functional>

class QMessageBox;

namespace glimra {

// What Ctrl+Q in the editor does: quit (the hotkeys stop) or only close the editor. The
// first time it asks, and remembers the answer in "cmdQAction".
class QuitOrClose {
public:
    struct Hooks {
        std::function<void()> terminate;
        std::function<void()> hideMainWindow;
    };

    static void run(const Hooks& hooks, const QString& method);
    // The question as shown; answer 1 is "Quit", 2 is "Close".
    static QMessageBox* createQuestion();
    // Applies an answer of the question (anything but 1 or 2 changes nothing).
    static void answered(const Hooks& hooks, const QString& method, int answer);
};

} // namespace glimra
