#pragma once

#include <QFlags>
#include <QString>

namespace glimra {

// Modifier keys under the names and flag values the key tables use: Command is Ctrl,
// Option is Alt, Control is Super on this platform.
enum class KeyModifier : unsigned {
    None = 0,
    CapsLock = 0x10000,
    Shift = 0x20000,
    Control = 0x40000,
    Option = 0x80000,
    Command = 0x100000,
    NumericPad = 0x200000,
    Function = 0x800000,
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyModifiers)

// A key event as the canvas passes it on: the ANSI-position key code of the key tables,
// the modifier flags and the typed characters.
struct KeyEvt {
    int keyCode = 0;
    KeyModifiers modifierFlags;
    QString characters;
};

inline KeyModifiers modifiers(bool shift, bool command, bool option = false, bool control = false) {
    KeyModifiers m;
    if (shift) m |= KeyModifier::Shift;
    if (command) m |= KeyModifier::Command;
    if (option) m |= KeyModifier::Option;
    if (control) m |= KeyModifier::Control;
    return m;
}

// The short key name of usage events: "Spacebar", "Cmd+Shift+A", or the code itself.
QString keyName(const KeyEvt& event);
// The table name of a key code alone; empty for a code without a name.
QString keyCodeName(int keyCode);

} // namespace glimra
