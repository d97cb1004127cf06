#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace glimra {

// The key codes held now. A code counts as held from its key-down until its key-up, or
// until 0.8 s after its last key-down, so a key whose release was lost (focus change)
// does not stay held; auto-repeat keeps renewing it.
class PressedKeys {
public:
    static PressedKeys& shared();
    PressedKeys();
    ~PressedKeys();
    PressedKeys(const PressedKeys&) = delete;
    PressedKeys& operator=(const PressedKeys&) = delete;

    static constexpr int expiryMs = 800;

    void keyPressed(int code);
    // Plain removal, as the key-up handler and the undo keys do it.
    void remove(int code);
    void clear();
    bool contains(int code) const;
    bool isEmpty() const { return pressed.empty(); }
    // The held codes in decimal joined by ", ".
    QString description() const;

    std::set<int> pressed;

private:
    std::map<int, std::unique_ptr<QTimer>> timers;
};

} // namespace glimra
