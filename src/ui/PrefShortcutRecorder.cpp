/*
 * Turns a key combination pressed by the user into the stored shortcut of one hotkey.
 * RecorderField catches focus and key events and hands them to its owner; record checks the keys,
 * and store passes a good combination to GlobalHotkeys and emits shortcutChanged. Recording
 * normally ends when the field loses focus, so code that is done calls clearFocus and leaves the
 * clean-up to stopRecording. The recording flag, the keyboard grab and the suspension of the
 * shared hotkeys go on and off together, except briefly inside store.
 */
#include "ui/PrefShortcutRecorder.h"

#include "app/AppDelegate.h"
#include "canvas/QtKeys.h"
#include "core/KeyEvt.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace glimra {

namespace {

using Shortcut = GlobalHotkeys::Shortcut;
// The flags a recorded shortcut may carry. flagsFromQt cuts off all other bits, so they can't make
// equal combinations compare as different.
constexpr unsigned modifierMask = GlobalHotkeys::shiftFlag | GlobalHotkeys::controlFlag |
                                  GlobalHotkeys::optionFlag | GlobalHotkeys::commandFlag;
// F1 to F20 may stand alone: they type nothing.
constexpr std::array<int, 20> functionKeys = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                              103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// Keys that only build up a combination: record shows what is held and waits for another key. Caps
// Lock and Num Lock belong here so that neither is taken as the main key.
bool isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

unsigned flagsFromQt(Qt::KeyboardModifiers modifiers) {
    return unsigned(modifiersFromQt(modifiers).toInt()) & modifierMask;
}

// Mind the flag names: controlFlag is shown as Super and commandFlag as Ctrl. The order is fixed,
// so shiftFlag with commandFlag gives "Shift+Ctrl" whichever was pressed first.
QString modifierText(unsigned flags) {
    QStringList parts;
    if (flags & GlobalHotkeys::controlFlag) parts << QStringLiteral("Super");
    if (flags & GlobalHotkeys::optionFlag) parts << QStringLiteral("Alt");
    if (flags & GlobalHotkeys::shiftFlag) parts << QStringLiteral("Shift");
    if (flags & GlobalHotkeys::commandFlag) parts << QStringLiteral("Ctrl");
    return parts.join(QLatin1Char('+'));
}

// Reduces a menu text to its plain title: "&Save\tCtrl+S" becomes "Save". The part after the tab
// is shortcut text, and the ampersand marks the mnemonic.
QString menuTitle(const QAction* action) {
    QString title = action->text().section(QLatin1Char('\t'), 0, 0);
    title.remove(QLatin1Char('&'));
    return title.trimmed();
}

} // namespace

// The field: its keys and focus go to the recorder instead of QKeySequenceEdit's own
// multi-chord recording, which a global shortcut does not have.
class RecorderField : public QKeySequenceEdit {
public:
    RecorderField(PrefShortcutRecorder& owner, QWidget* parent) : QKeySequenceEdit(parent), owner(owner) {}

protected:
    bool event(QEvent* e) override {
        // Every key is the recorder's while it has focus, also those of menu shortcuts.
        if (e->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which then
            // reaches record, instead of firing a matching shortcut.
            e->accept();
            return true;
        }
        return QKeySequenceEdit::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override { owner.record(e); }
    // Keeps the display true while modifiers are let go: with Shift and Ctrl held, releasing Ctrl
    // leaves "Shift+…", and releasing both leaves the field empty with its placeholder.
    void keyReleaseEvent(QKeyEvent* e) override {
        e->accept();
        if (owner.recording && isModifierKey(e->key())) {
            const QString held = modifierText(flagsFromQt(e->modifiers()));
            owner.line->setText(held.isEmpty() ? QString() : held + QStringLiteral("+…"));
        }
    }
    // Only the user's own choice of the field records: the focus a window or tab hands its
    // first field when it opens must leave the shortcut shown and the next key alone.
    void focusInEvent(QFocusEvent* e) override {
        QKeySequenceEdit::focusInEvent(e);
        switch (e->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            owner.startRecording();
            break;
        default:
            break;
        }
    }
    // A click on a field that already has focus brings no focusInEvent, so recording has to start
    // here. When both events arrive, the second startRecording returns at once.
    void mousePressEvent(QMouseEvent* e) override {
        QKeySequenceEdit::mousePressEvent(e);
        if (hasFocus()) owner.startRecording();
    }
    // The common end of recording, whether the keys were stored, Escape was pressed or the user
    // went elsewhere.
    void focusOutEvent(QFocusEvent* e) override {
        QKeySequenceEdit::focusOutEvent(e);
        owner.stopRecording();
    }

private:
    PrefShortcutRecorder& owner;
};

PrefShortcutRecorder::PrefShortcutRecorder(const QString& name, QWidget* parent)
    : QWidget(parent), name(name) {
    setObjectName(QStringLiteral("recorder-") + name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    column->addLayout(row);

    edit = new RecorderField(*this, this);
    edit->setObjectName(QStringLiteral("field"));
    edit->setMinimumWidth(170);
    // The line edit is an inner child of QKeySequenceEdit, not part of its interface, so later
    // uses here check for null. Writing to it directly allows texts that are no key sequence, such
    // as "Ctrl+…".
    line = edit->findChild<QLineEdit*>();
    if (line) line->setPlaceholderText(QStringLiteral("Record Shortcut"));
    row->addWidget(edit, 1);

    btnClear = new QToolButton(this);
    btnClear->setObjectName(QStringLiteral("clear"));
    btnClear->setText(QStringLiteral("✕"));
    btnClear->setToolTip(QStringLiteral("Remove the shortcut"));
    btnClear->setAutoRaise(true);
    // Without this, a click could move focus to the button and end the recording before the
    // clicked handler runs.
    btnClear->setFocusPolicy(Qt::NoFocus);
    connect(btnClear, &QToolButton::clicked, this, [this] {
        store(std::nullopt);
        edit->clearFocus();
    });
    row->addWidget(btnClear);

    txConflict = new QLabel(this);
    txConflict->setObjectName(QStringLiteral("conflict"));
    txConflict->setWordWrap(true);
    txConflict->setStyleSheet(QStringLiteral("color: #D0342C;"));
    txConflict->hide();
    column->addWidget(txConflict);
    // Comes last because it writes to the line, the clear button and the conflict label made
    // above.
    refresh();
}

PrefShortcutRecorder::~PrefShortcutRecorder() {
    // A recorder that goes while recording must not leave the hotkeys let go.
    if (recording) GlobalHotkeys::shared().setSuspended(false);
}

// A key code without a name is shown as its number, so the text always has a key part after the
// modifiers.
QString PrefShortcutRecorder::text(const Shortcut& shortcut) {
    QString key = keyCodeName(shortcut.keyCode);
    if (key.isEmpty()) key = QString::number(shortcut.keyCode);
    const QString mods = modifierText(shortcut.modifiers);
    return mods.isEmpty() ? key : mods + QLatin1Char('+') + key;
}

QString PrefShortcutRecorder::commandTitle(const QString& hotkey) {
    static const std::pair<const char*, const char*> titles[] = {
        {"fullscreen", "Capture Screen"},
        {"area", "Capture Area"},
        {"repeatArea", "Repeat Area Capture"},
        {"window", "Capture Active Window"},
        {"anyWindow", "Capture Any Window"},
        {"scrolling", "Scrolling Capture"},
        {"reopen", "Reopen Glimra"},
        {"ocr", "Recognize Text/QR"},
        {"loadClipboard", "Load From Clipboard"},
        {"library", "Screenshot Library"},
    };
    for (const auto& [key, title] : titles)
        if (hotkey == QLatin1String(key)) return QString::fromUtf8(title);
    // A name missing from the table is returned unchanged, so callers always have something to
    // show.
    return hotkey;
}

QString PrefShortcutRecorder::displayText() const {
    return line ? line->text() : QString();
}

QString PrefShortcutRecorder::conflictText() const {
    // isHidden reflects the label's own state; isVisible would also be false whenever the
    // surrounding pane is not on screen.
    return txConflict->isHidden() ? QString() : txConflict->text();
}

void PrefShortcutRecorder::showConflict(const QString& message) {
    txConflict->setText(message);
    txConflict->setVisible(!message.isEmpty());
}

// Does nothing while recording, because it would overwrite the held modifiers and any message
// about the last attempt.
void PrefShortcutRecorder::refresh() {
    if (recording) return;
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    const auto current = hotkeys.shortcut(name);
    if (line) line->setText(current ? text(*current) : QString());
    btnClear->setEnabled(current.has_value());
    if (current && hotkeys.refused().contains(name))
        showConflict(QStringLiteral("Another program holds %1, so it won't start Glimra. Free it in the "
                                    "desktop's keyboard settings, or record other keys.")
                         .arg(text(*current)));
    else
        showConflict(QString());
}

void PrefShortcutRecorder::startRecording() {
    if (recording) return;
    recording = true;
    // The whole keyboard while recording: a combination that another program grabs reaches
    // the recorder too, which then tells that it is taken.
    edit->grabKeyboard();
    // Lets go of Glimra's own hotkeys, so pressing one that is in use is recorded rather than
    // starting its command.
    GlobalHotkeys::shared().setSuspended(true);
    if (line) line->clear();
    if (line) line->setPlaceholderText(QStringLiteral("Press the keys…"));
}

// The flag is cleared before refresh, which would otherwise return early and leave the field
// without the stored shortcut. After Escape this brings the old one back.
void PrefShortcutRecorder::stopRecording() {
    if (!recording) return;
    recording = false;
    edit->releaseKeyboard();
    GlobalHotkeys::shared().setSuspended(false);
    if (line) line->setPlaceholderText(QStringLiteral("Record Shortcut"));
    refresh();
}

// Tests run from the key itself to its use elsewhere, and the first failure gives the message.
// Menu shortcuts are checked separately in record.
QString PrefShortcutRecorder::refusal(const Shortcut& shortcut) const {
    if (GlobalHotkeys::keysymFor(shortcut.keyCode) == 0)
        return QStringLiteral("This key can't be part of a shortcut.");
    const bool functionKey =
        std::find(functionKeys.begin(), functionKeys.end(), shortcut.keyCode) != functionKeys.end();
    // Shift is left out because Shift with a letter still types. So Shift+A is refused, while
    // Alt+A and F5 alone pass this test.
    constexpr unsigned typingSafe =
        GlobalHotkeys::commandFlag | GlobalHotkeys::optionFlag | GlobalHotkeys::controlFlag;
    if (!functionKey && !(shortcut.modifiers & typingSafe))
        return QStringLiteral("Add Ctrl, Alt or Super: without one, %1 would stop typing in every program.")
            .arg(text(shortcut));
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    for (const char* other : AppDelegate::hotkeyNames) {
        const QString otherName = QLatin1String(other);
        // Skipping its own name lets the user record the present keys again. An unset hotkey holds
        // no value and so equals no shortcut.
        if (otherName != name && hotkeys.shortcut(otherName) == shortcut)
            return QStringLiteral("%1 already starts “%2”.").arg(text(shortcut), commandTitle(otherName));
    }
    return {};
}

// Each press either updates the display, ends the recording or leaves it open with a message.
// Auto-repeat is ignored, so holding a key down counts as one attempt.
void PrefShortcutRecorder::record(QKeyEvent* event) {
    event->accept();
    if (!recording || event->isAutoRepeat()) return;
    const int qtKey = event->key();
    const unsigned flags = flagsFromQt(event->modifiers());
    if (isModifierKey(qtKey)) {
        const QString held = modifierText(flags);
        if (line) line->setText(held.isEmpty() ? QString() : held + QStringLiteral("+…"));
        return;
    }
    // Only bare Escape cancels, and only bare Backspace or Delete removes below; with a modifier
    // they go on as ordinary combinations.
    if (flags == 0 && qtKey == Qt::Key_Escape) {
        edit->clearFocus();
        return;
    }
    if (flags == 0 && (qtKey == Qt::Key_Backspace || qtKey == Qt::Key_Delete)) {
        store(std::nullopt);
        edit->clearFocus();
        return;
    }
    const int code = keyCodeFromQt(qtKey, event->modifiers());
    if (code < 0) {
        showConflict(QStringLiteral("This key can't be part of a shortcut."));
        return;
    }
    const Shortcut shortcut{code, flags};
    QString problem = refusal(shortcut);
    if (problem.isEmpty()) {
        // A global grab would take these keys from the editor's own menus too.
        const QKeySequence pressed(event->keyCombination());
        // Searches the actions under every top-level widget for the pressed sequence. The inner
        // break leaves one widget's actions only, so the check after it ends the outer loop and
        // keeps the first match.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (const QAction* action : top->findChildren<QAction*>()) {
                if (!action->shortcuts().contains(pressed)) continue;
                problem =
                    QStringLiteral("Glimra's menu item “%1” uses %2.").arg(menuTitle(action), text(shortcut));
                break;
            }
            if (!problem.isEmpty()) break;
        }
    }
    if (!problem.isEmpty()) {
        // Still recording: the user can press other keys, or Escape.
        if (line) line->clear();
        showConflict(problem);
        return;
    }
    store(shortcut);
    edit->clearFocus();
}

// Saves the shortcut, or removes it when given nullopt. The signal is sent after saving, so
// receivers read the new value from GlobalHotkeys.
void PrefShortcutRecorder::store(std::optional<Shortcut> shortcut) {
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    // Grab again before storing, so a refusal of the new keys is known at once.
    hotkeys.setSuspended(false);
    hotkeys.setShortcut(name, shortcut);
    if (recording) hotkeys.setSuspended(true);
    Q_EMIT shortcutChanged(name);
    // The flag is lowered only so that refresh does its work. It must be restored, or the
    // stopRecording that follows clearFocus would return early and leave the keyboard grabbed and
    // the hotkeys suspended.
    const bool was = recording;
    recording = false;
    refresh();
    recording = was;
}

} // namespace glimra
