#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QSpacerItem;

namespace glimra {

class PrefShortcutRecorder;

// The hotkeys preferences: one shortcut recorder for each of eight named hotkeys, and a short
// guide to freeing a shortcut that the desktop holds, with a link to its keyboard settings.
class PrefHotkeyViewController : public QWidget {
    Q_OBJECT
public:
    explicit PrefHotkeyViewController(QWidget* parent = nullptr);

    QPointer<QPushButton> btnReassignDefault;
    QPointer<QWidget> vSectionReassignButton;
    QPointer<QWidget> vSectionReassignSteps;
    QPointer<QWidget> vFullscreenHolder;
    QPointer<QWidget> vAreaHolder;
    QPointer<QWidget> vRepeatHolder;
    QPointer<QWidget> vWindowHolder;
    QPointer<QWidget> vScrollingHolder;
    QPointer<QWidget> vInstantOCRHolder;
    QPointer<QWidget> vAnyWindowHolder;
    QPointer<QWidget> vReopenHolder;
    QSpacerItem* constraintRessignSpace = nullptr;
    QPointer<QPushButton> btnOpenPreferences;

    void clickReassignDefault(QWidget* sender);
    void clickOpenPreferences(QWidget* sender);

    // The recorder of a hotkey name, when the pane has one.
    PrefShortcutRecorder* recorder(const QString& name) const;

    // A program that shows the desktop's keyboard-shortcut settings, with its fixed
    // arguments: the current desktop's own first, else any known one that is installed.
    struct Command {
        QString program;
        QStringList arguments;
    };
    static std::optional<Command>
    keyboardSettingsCommand(const QString& currentDesktop,
                            const std::function<QString(const QString&)>& findProgram);

    static constexpr int reassignSpace = 120;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace glimra
