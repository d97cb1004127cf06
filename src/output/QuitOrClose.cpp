/*
 * Runs the quit-or-close choice from one stored setting. run() acts at once when "cmdQAction"
 * holds "quit" or "close"; with any other value it queues the question on the main queue. The
 * click becomes a number for answered(), which stores the matching action and calls run() again,
 * and this second pass finds the setting filled and calls the hook. Without a click nothing is
 * stored, so the next run() asks again.
 */
#include "output/QuitOrClose.h"

#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"

#include <QMessageBox>
#include <QPushButton>

namespace glimra {

QMessageBox* QuitOrClose::createQuestion() {
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Red pill or blue pill?"),
        QStringLiteral("If you quit the app, shortcuts will stop working. If you close the window, "
                       "it leaves the taskbar, but the app stays in the tray. We will "
                       "remember your choice."));
    // Both answers share a role, so Escape takes neither: only a click decides.
    auto* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::YesRole);
    auto* close = box->addButton(QStringLiteral("Close"), QMessageBox::YesRole);
    quit->setObjectName(QStringLiteral("quit"));
    close->setObjectName(QStringLiteral("close"));
    // Neither answer is taken by a stray Return.
    quit->setAutoDefault(false);
    close->setAutoDefault(false);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    return box;
}

// The setting has to be written before run() is called: run() takes no answer of its own and would
// ask again if it still found no action.
void QuitOrClose::answered(const Hooks& hooks, const QString& method, int answer) {
    if (answer == 1)
        Settings::shared().setCmdQAction(QStringLiteral("quit"));
    else if (answer == 2)
        Settings::shared().setCmdQAction(QStringLiteral("close"));
    else
        return;
    run(hooks, method);
}

void QuitOrClose::run(const Hooks& hooks, const QString& method) {
    const QString action = Settings::shared().cmdQAction();
    if (action == QLatin1String("quit")) {
        Telemetry::shared().setPreset(QStringLiteral("quit"), {{QStringLiteral("method"), method}});
        if (hooks.terminate) hooks.terminate();
        return;
    }
    if (action == QLatin1String("close")) {
        Telemetry::shared().setPreset(QStringLiteral("hide"), {{QStringLiteral("method"), method}});
        if (hooks.hideMainWindow) hooks.hideMainWindow();
        return;
    }
    // The question opens after run() has returned, so the hooks and the method are captured by
    // copy, not by reference.
    DispatchQueue::main().async([hooks, method] {
        std::unique_ptr<QMessageBox> box(createQuestion());
        Notifier::comeForward(*box);
        box->exec();
        // 0 stands for no decision: clickedButton() is null when the box was dismissed without a
        // click, and answered() then returns without storing anything.
        int answer = 0;
        if (QAbstractButton* clicked = box->clickedButton())
            answer = clicked->objectName() == QLatin1String("quit")    ? 1
                     : clicked->objectName() == QLatin1String("close") ? 2
                                                                       : 0;
        answered(hooks, method, answer);
    });
}

} // namespace glimra
