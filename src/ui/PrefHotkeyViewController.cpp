/*
 * Builds the pane that pairs eight hotkeys with recorder fields and helps the user free keys the
 * desktop holds. The constructor lays everything out from one table of holders and hotkey names;
 * later methods find the recorders as child widgets. When a recorder reports a change the tray
 * menu is rebuilt, and each time the pane is shown all recorders read their state again. The
 * guide's button matches XDG_CURRENT_DESKTOP against a table of settings programs and starts the
 * one it finds as a separate process.
 */
#include "ui/PrefHotkeyViewController.h"

#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/PrefShortcutRecorder.h"

#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <array>

namespace glimra {

namespace {

// One way to open a shortcut page. Several rows may name the same desktop, and row order is the
// order of preference: on KDE, systemsettings is tried before systemsettings5.
struct KnownSettings {
    const char* desktop; // as it appears in XDG_CURRENT_DESKTOP
    const char* program;
    // Unused slots are nullptr and are skipped when the command is built, so a program listed
    // without arguments gets an empty list.
    std::array<const char*, 2> arguments;
};

// The keyboard-shortcut pages of the common desktops.
constexpr KnownSettings knownSettings[] = {
    {"GNOME", "gnome-control-center", {"keyboard", nullptr}},
    {"KDE", "systemsettings", {"kcm_keys", nullptr}},
    {"KDE", "systemsettings5", {"kcm_keys", nullptr}},
    {"XFCE", "xfce4-keyboard-settings", {nullptr, nullptr}},
    {"X-Cinnamon", "cinnamon-settings", {"keyboard", nullptr}},
    {"MATE", "mate-keybinding-properties", {nullptr, nullptr}},
    {"LXQt", "lxqt-config-globalkeyshortcuts", {nullptr, nullptr}},
    {"Budgie", "gnome-control-center", {"keyboard", nullptr}},
};

} // namespace

// Fills one column from top to bottom. Holders are made in a first pass and recorders in a second,
// because each recorder needs its holder as parent and that holder's layout to sit in.
PrefHotkeyViewController::PrefHotkeyViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrefHotkeyViewController"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 18, 24, 18);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    column->addLayout(grid);
    // Pointers to the QPointer members let one loop fill them all. Each name becomes the
    // recorder's hotkey name, and a name that commandTitle does not know would appear as raw text
    // in the label.
    const std::pair<QPointer<QWidget>*, const char*> holders[] = {
        {&vFullscreenHolder, "fullscreen"}, {&vAreaHolder, "area"},
        {&vRepeatHolder, "repeatArea"},     {&vWindowHolder, "window"},
        {&vAnyWindowHolder, "anyWindow"},   {&vScrollingHolder, "scrolling"},
        {&vReopenHolder, "reopen"},         {&vInstantOCRHolder, "ocr"},
    };
    // Runs parallel to holders and is indexed by row, so a hotkey added or moved in one table must
    // be added or moved at the same place in the other.
    static const char* const holderNames[] = {"vFullscreenHolder", "vAreaHolder",      "vRepeatHolder",
                                              "vWindowHolder",     "vAnyWindowHolder", "vScrollingHolder",
                                              "vReopenHolder",     "vInstantOCRHolder"};
    int row = 0;
    for (const auto& [holder, name] : holders) {
        *holder = new QWidget(this);
        (*holder)->setObjectName(QLatin1String(holderNames[row]));
        auto* inside = new QVBoxLayout(*holder);
        inside->setContentsMargins(0, 0, 0, 0);
        // Aligned to the top because the recorder grows downwards when its conflict text appears;
        // the title then stays beside the field.
        grid->addWidget(
            new QLabel(PrefShortcutRecorder::commandTitle(QLatin1String(name)) + QLatin1Char(':'), this), row,
            0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(*holder, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    // Recorders, in the order the hotkeys are listed in the menus.
    for (const auto& [holder, name] : holders) {
        auto* recorder = new PrefShortcutRecorder(QLatin1String(name), *holder);
        (*holder)->layout()->addWidget(recorder);
        // The tray menu shows the shortcuts next to its items.
        connect(recorder, &PrefShortcutRecorder::shortcutChanged, this, [] {
            // The signal comes after the new shortcut is stored, so a rebuild can read the new
            // value. The rebuild keeps whichever of the two menu forms is in use.
            StatusMenu& menu = StatusMenu::shared();
            if (!menu.menu) return;
            if (menu.libraryMode)
                menu.setupLibraryMode();
            else
                menu.buildStatusMenu();
        });
    }

    vSectionReassignButton = new QWidget(this);
    vSectionReassignButton->setObjectName(QStringLiteral("vSectionReassignButton"));
    auto* buttonRow = new QVBoxLayout(vSectionReassignButton);
    buttonRow->setContentsMargins(0, 12, 0, 0);
    btnReassignDefault =
        new QPushButton(QStringLiteral("A shortcut is taken by the desktop?"), vSectionReassignButton);
    btnReassignDefault->setObjectName(QStringLiteral("btnReassignDefault"));
    connect(btnReassignDefault, &QPushButton::clicked, this,
            [this] { clickReassignDefault(btnReassignDefault); });
    buttonRow->addWidget(btnReassignDefault, 0, Qt::AlignLeft);
    column->addWidget(vSectionReassignButton);

    vSectionReassignSteps = new QWidget(this);
    vSectionReassignSteps->setObjectName(QStringLiteral("vSectionReassignSteps"));
    auto* steps = new QVBoxLayout(vSectionReassignSteps);
    steps->setContentsMargins(0, 12, 0, 0);
    auto* guide = new QLabel(
        QStringLiteral(
            "<b>When the desktop holds a shortcut</b><br>"
            "A shortcut shown in red is taken by another program, often the desktop's own "
            "screenshot keys, so pressing it does not reach Glimra. To free it:<ol>"
            "<li>Open the desktop's keyboard settings with the button below.</li>"
            "<li>Find the shortcut under Screenshots or Custom Shortcuts, and disable it or give it "
            "other keys.</li>"
            "<li>Come back here and record the shortcut again.</li></ol>"
            "Or simply record keys that nothing else uses."),
        vSectionReassignSteps);
    guide->setObjectName(QStringLiteral("txReassignSteps"));
    guide->setWordWrap(true);
    guide->setTextFormat(Qt::RichText);
    steps->addWidget(guide);
    btnOpenPreferences = new QPushButton(QStringLiteral("Open Keyboard Settings"), vSectionReassignSteps);
    btnOpenPreferences->setObjectName(QStringLiteral("btnOpenPreferences"));
    connect(btnOpenPreferences, &QPushButton::clicked, this,
            [this] { clickOpenPreferences(btnOpenPreferences); });
    steps->addWidget(btnOpenPreferences, 0, Qt::AlignLeft);
    column->addWidget(vSectionReassignSteps);

    // Starts without height; clickReassignDefault raises it to reassignSpace, 120. The layout owns
    // the item after addItem, and since a QSpacerItem is no QObject, a QPointer could not guard
    // it: the pointer is valid only while the layout lives.
    constraintRessignSpace = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(constraintRessignSpace);
    column->addStretch(1);

    vSectionReassignButton->hide();
    // Return starts the reassign steps, as the button's key.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // Limits the key to times when focus is inside this pane. A focused recorder field still gets
    // Return for itself, because it accepts the ShortcutOverride event before the shortcut can
    // fire.
    returnKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(returnKey, &QShortcut::activated, this, [this] { clickReassignDefault(btnReassignDefault); });
}

// Relies on the object name that the recorder's constructor sets: "area" looks for
// "recorder-area". A name without a recorder here gives nullptr.
PrefShortcutRecorder* PrefHotkeyViewController::recorder(const QString& name) const {
    return findChild<PrefShortcutRecorder*>(QStringLiteral("recorder-") + name);
}

// The stored shortcuts or their refusals may have changed while the pane was hidden, so every
// recorder is read again. One that is recording ignores the call.
void PrefHotkeyViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Settings::shared().setEverVisitedHotkeys(true);
    for (PrefShortcutRecorder* r : findChildren<PrefShortcutRecorder*>())
        r->refresh();
}

void PrefHotkeyViewController::clickReassignDefault(QWidget*) {
    vSectionReassignButton->hide();
    vSectionReassignSteps->show();
    constraintRessignSpace->changeSize(0, reassignSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Changing the size of a spacer does not by itself tell the layout, which would keep using its
    // cached geometry.
    if (layout()) layout()->invalidate();
    Telemetry::shared().event(QStringLiteral("settings-reassignInitiated"));
}

// Takes the desktop string and the program lookup as parameters, so the choice itself depends on
// neither the environment nor the disk. Returns nullopt when findProgram gives an empty path for
// every row.
std::optional<PrefHotkeyViewController::Command>
PrefHotkeyViewController::keyboardSettingsCommand(const QString& currentDesktop,
                                                  const std::function<QString(const QString&)>& findProgram) {
    // The variable may list several names, the first being preferred: "ubuntu:GNOME" gives
    // "ubuntu", which matches no row, then "GNOME", which yields gnome-control-center with
    // "keyboard". An empty string gives no names and goes straight to the fallback.
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    auto commandFor = [&](const KnownSettings& known) -> std::optional<Command> {
        const QString path = findProgram(QLatin1String(known.program));
        if (path.isEmpty()) return std::nullopt;
        Command command{path, {}};
        for (const char* argument : known.arguments)
            if (argument) command.arguments << QLatin1String(argument);
        return command;
    };
    // A matching row whose program is not found does not end the search, so a KDE system with only
    // systemsettings5 gets past the first KDE row.
    for (const QString& desktop : desktops)
        for (const KnownSettings& known : knownSettings)
            if (desktop.compare(QLatin1String(known.desktop), Qt::CaseInsensitive) == 0)
                if (auto command = commandFor(known)) return command;
    // No listed desktop led to a program, so take the first one in table order that can be found,
    // whichever desktop it belongs to.
    for (const KnownSettings& known : knownSettings)
        if (auto command = commandFor(known)) return command;
    return std::nullopt;
}

// The program is started detached, so it keeps running when this application quits.
void PrefHotkeyViewController::clickOpenPreferences(QWidget*) {
    Telemetry::shared().event(QStringLiteral("settings-reassignInitiated-pref"));
    const auto command =
        keyboardSettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                [](const QString& p) { return QStandardPaths::findExecutable(p); });
    // Without a known settings program there is nothing to open; the steps still explain.
    if (command) QProcess::startDetached(command->program, command->arguments);
}

} // namespace glimra
