#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace glimra {

class UserDefaults;

// System-wide named shortcuts: each name's shortcut is kept in the user defaults, grabbed on the
// X root window (also with Caps Lock and Num Lock on), and its handler runs on key down.
// Key codes are the ANSI-position codes of the key tables; modifiers use their flag values
// (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000), where Command is Ctrl,
// Option is Alt and Control is Super.
class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        int keyCode = 0;
        unsigned modifiers = 0;
        bool operator==(const Shortcut&) const = default;
        // "⌃⌥⇧⌘" symbols in that order, then the key's character in upper case.
        QString description() const;
    };
    static constexpr unsigned shiftFlag = 0x20000, controlFlag = 0x40000, optionFlag = 0x80000,
                              commandFlag = 0x100000;

    static GlobalHotkeys& shared();
    // Ends the shared instance, if any; the next shared() makes a new one (for tests).
    static void dropShared();
    // Its own X connection to the display in $DISPLAY (tests make a second one as "another client").
    explicit GlobalHotkeys(UserDefaults& defaults, QObject* parent = nullptr);
    ~GlobalHotkeys() override;

    bool connected() const;
    void define(const QString& name, std::optional<Shortcut> defaultShortcut);
    void onKeyDown(const QString& name, std::function<void()> handler);
    std::optional<Shortcut> shortcut(const QString& name) const;
    // Stores the shortcut (or its absence) and re-grabs at once.
    void setShortcut(const QString& name, std::optional<Shortcut> shortcut);
    // "hotkey:" and the current shortcut's description ("hotkey:" alone without one).
    QString methodText(const QString& name) const;
    // Names whose key combination another client holds.
    QStringList refused() const { return refusedNames; }
    static QString storageKey(const QString& name);
    // While a shortcut is being recorded every grab is let go, so that its keys reach the
    // recorder instead of starting a command; resuming grabs them all again.
    void setSuspended(bool suspended);
    bool isSuspended() const { return suspended; }
    // The X keysym of a key code, 0 when the key has none here.
    static unsigned keysymFor(int keyCode);

Q_SIGNALS:
    void grabRefused(const QString& name, const QString& shortcutText);
    // A name's shortcut became known (its default defined), was set or was removed.
    void shortcutChanged(const QString& name);

private:
    struct Native;
    void regrab(const QString& name, bool report = true);
    void ungrab(const QString& name);
    void readEvents();
    void deliverPress();

    UserDefaults& defaults;
    std::unique_ptr<Native> native;
    QSocketNotifier* notifier = nullptr;
    QStringList order;
    QHash<QString, std::optional<Shortcut>> defaultsByName;
    QHash<QString, std::function<void()>> handlers;
    QHash<QString, std::optional<Shortcut>> grabbed;
    QStringList refusedNames;
    bool suspended = false;
    // Names whose key went down, in order, not yet handed to their handlers.
    QStringList pressed;
};

} // namespace glimra
