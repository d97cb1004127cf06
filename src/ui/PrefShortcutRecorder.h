#pragma once

#include "platform/GlobalHotkeys.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QToolButton;

namespace glimra {

// Records the system-wide shortcut of one named hotkey. Click it and press the keys: the
// shortcut is stored and grabbed at once, so the next press already runs the command.
// Escape cancels, Backspace or the clear button removes the shortcut. While it records,
// the hotkeys are let go so that their keys reach it. A combination that another program
// holds, that another Glimra command uses, or that the editor's menus use is shown under it.
class PrefShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    explicit PrefShortcutRecorder(const QString& name, QWidget* parent = nullptr);
    ~PrefShortcutRecorder() override;

    const QString name;
    // What the recorder shows: the current shortcut, or "" without one.
    QString displayText() const;
    // The problem with the last recorded or the current shortcut; "" when there is none.
    QString conflictText() const;

    // A key press while recording, as the recorder handles it (the field's key events come here).
    void record(QKeyEvent* event);
    // Re-reads the shortcut and whether another program holds it.
    void refresh();

    // "Shift+Ctrl+2", "Alt+F1": the Linux names, in the tray menu's order.
    static QString text(const GlobalHotkeys::Shortcut& shortcut);
    // The command a hotkey name starts, as the menus call it.
    static QString commandTitle(const QString& name);

    QKeySequenceEdit* field() const { return edit; }
    QToolButton* clearButton() const { return btnClear; }

Q_SIGNALS:
    void shortcutChanged(const QString& name);

private:
    void startRecording();
    void stopRecording();
    void store(std::optional<GlobalHotkeys::Shortcut> shortcut);
    void showConflict(const QString& message);
    // Why the shortcut cannot be used, or "" when it can.
    QString refusal(const GlobalHotkeys::Shortcut& shortcut) const;

    QKeySequenceEdit* edit = nullptr;
    QLineEdit* line = nullptr;
    QToolButton* btnClear = nullptr;
    QLabel* txConflict = nullptr;
    bool recording = false;
    friend class RecorderField;
};

} // namespace glimra
