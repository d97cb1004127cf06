// The welcome overlay: what the empty editor shows before the first screenshot, with the two
// set-up steps a new user most likely wants.
#include "ui/ViewController.h"

#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "canvas/ShotView.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "output/Updater.h"
#include "platform/Autostart.h"
#include "platform/GlobalHotkeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace glimra {

namespace {
// The label's fixed width and the heightForWidth() call in updateIntroText() both use this value.
// If they differed, the minimum height would be worked out for other line breaks than the label
// draws.
constexpr int introTextWidth = 440;

// The welcome covers the canvas, the editor's drop target, and invites a drop: it takes the
// same files the canvas takes and hands them to the canvas's handler, at the same place, so a
// drop opens as it does there. (Passing the events on would not do: the toolkit sends a drag's
// moves and its drop to whichever widget took its start.)
class IntroDrops : public QObject {
public:
    // The filter is parented to the widget it watches, so Qt deletes it together with the overlay.
    // The canvas is borrowed and has to stay alive for as long as drops can arrive.
    IntroDrops(QWidget* intro, ShotView* canvas) : QObject(intro), intro(intro), canvas(canvas) {
        intro->setAcceptDrops(true);
        intro->installEventFilter(this);
    }

protected:
    // Returns true for the three drag events even when the drop is refused, so the overlay's own
    // handling never sees them. Everything else, a drag leaving included, passes through
    // untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched != intro ||
            (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
            return false;
        // Qt derives the drag-enter and drag-move events from QDropEvent, so this one cast holds
        // for all three types let through above.
        auto* drop = static_cast<QDropEvent*>(event);
        // A drag that started in this program (the image dragged out) is never dropped back in.
        const QString path = drop->source() ? QString() : ShotView::firstDroppedFile(drop->mimeData());
        // The file itself is checked once, as the drag enters. Moves come in quick succession and
        // need no more than a path.
        bool take = !path.isEmpty() && (type != QEvent::DragEnter || ShotView::acceptsDroppedFile(path));
        if (take && type == QEvent::Drop) {
            Telemetry::shared().setPreset(QStringLiteral("openImage"),
                                          {{QStringLiteral("method"), QStringLiteral("DragNDrop")}});
            QWidget* win = intro->window();
            // The handler counts y from the bottom of the window, while Qt counts from the top: in
            // a window 600 high, a drop at y 150 is passed on as 450.
            const QPoint inWindow = intro->mapTo(win, drop->position().toPoint());
            // With no handler set, or when the handler returns false, the drop is refused and the
            // drag's source is told so.
            take = canvas->droppedImageAt &&
                   canvas->droppedImageAt(path, inWindow.x(), win->height() - inWindow.y());
        }
        if (take) {
            // The action is forced to copy because a source that is told "move" may delete its
            // file afterwards.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }

private:
    QWidget* intro;
    ShotView* canvas;
};

} // namespace

// Builds the ordinary welcome and the new-version notice side by side in one overlay, then picks
// between them from the current state. The container and the canvas view must exist by now, since
// the overlay is a child of the one and forwards its drops to the other.
void ViewController::buildIntro() {
    introView = new QWidget(container);
    introView->setObjectName(QStringLiteral("introView"));
    introView->setAttribute(Qt::WA_StyledBackground);
    // The rule selects by object name, so it has to match the name set above; a bare background
    // rule would spread to the labels and buttons inside.
    introView->setStyleSheet(QStringLiteral("#introView { background: palette(window); }"));
    auto* outer = new QVBoxLayout(introView);
    outer->addStretch(1);
    introStandard = new QWidget(introView);
    introStandard->setObjectName(QStringLiteral("introStandard"));
    auto* column = new QVBoxLayout(introStandard);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Welcome to Glimra"), introStandard);
    // Also used for the update title further down, so both headings keep the same size: a 10 point
    // font becomes 16 point.
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    introText = new QLabel(introStandard);
    introText->setAlignment(Qt::AlignCenter);
    introText->setWordWrap(true);
    introText->setFixedWidth(introTextWidth);
    // Has to follow the fixed width and word wrap set above, because it measures the text as well
    // as setting it.
    updateIntroText();
    connect(&GlobalHotkeys::shared(), &GlobalHotkeys::shortcutChanged, this, [this](const QString& name) {
        if (name == QLatin1String("area") || name == QLatin1String("fullscreen")) updateIntroText();
    });
    column->addWidget(title);
    column->addWidget(introText);
    btnStartup = new QPushButton(QStringLiteral("Start at login"), introStandard);
    btnStartup->setObjectName(QStringLiteral("btnStartup"));
    btnSetupHotkeys = new QPushButton(QStringLiteral("Set up hotkeys"), introStandard);
    btnSetupHotkeys->setObjectName(QStringLiteral("btnSetupHotkeys"));
    for (QPushButton* b : {btnStartup, btnSetupHotkeys}) {
        // Without a focus policy, a click on these buttons leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        column->addWidget(b, 0, Qt::AlignHCenter);
    }
    connect(btnStartup, &QPushButton::clicked, this, [this] { runAtStartup(); });
    connect(btnSetupHotkeys, &QPushButton::clicked, this, [this] { setupHotkeys(); });
    outer->addWidget(introStandard, 0, Qt::AlignHCenter);

    // In place of the ordinary welcome while a newer version waits.
    introNewVersion = new QWidget(introView);
    introNewVersion->setObjectName(QStringLiteral("introNewVersion"));
    auto* update = new QVBoxLayout(introNewVersion);
    update->setSpacing(10);
    auto* updateTitle = new QLabel(QStringLiteral("A new version of Glimra is available"), introNewVersion);
    updateTitle->setFont(big);
    updateTitle->setAlignment(Qt::AlignCenter);
    update->addWidget(updateTitle);
    btnIntroNewVersion = new QPushButton(QStringLiteral("Get the New Version"), introNewVersion);
    btnIntroNewVersion->setObjectName(QStringLiteral("btnIntroNewVersion"));
    btnIntroNextTime = new QPushButton(QStringLiteral("Next Time"), introNewVersion);
    btnIntroNextTime->setObjectName(QStringLiteral("btnIntroNextTime"));
    for (QPushButton* b : {btnIntroNewVersion, btnIntroNextTime}) {
        b->setFocusPolicy(Qt::NoFocus);
        update->addWidget(b, 0, Qt::AlignHCenter);
    }
    connect(btnIntroNewVersion, &QPushButton::clicked, this, [this] { clickIntroNewVersion(); });
    connect(btnIntroNextTime, &QPushButton::clicked, this, [this] { clickIntroNextTime(); });
    outer->addWidget(introNewVersion, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // Read once and used for both blocks, so exactly one of them is left unhidden.
    const bool updateWaits = Updater::shared().isUpdateAvailable();
    introNewVersion->setHidden(!updateWaits);
    introStandard->setHidden(updateWaits);

    // Each set-up button is left out when its step is already done: autostart is on, or the hotkey
    // settings have been visited. On a first run the missing setting reads as false and the button
    // shows.
    btnStartup->setHidden(Autostart::isEnabled());
    btnSetupHotkeys->setHidden(Settings::shared().getBool(QStringLiteral("everVisitedHotkeys"), false));
    // Nothing to welcome to when a screenshot is open already.
    introView->setHidden(AppLogic::shared().imgSource.has_value());
    // The pointer is not kept, as the overlay owns the filter through its parent.
    new IntroDrops(introView, view);
}

// Runs when the overlay is built and again whenever one of the two shortcuts changes, so it
// rebuilds the whole text rather than patching it.
void ViewController::updateIntroText() {
    const QString area = StatusMenu::shortcutText(QStringLiteral("area"));
    const QString screen = StatusMenu::shortcutText(QStringLiteral("fullscreen"));
    QStringList keys;
    if (!area.isEmpty()) keys << area + QStringLiteral(" for an area");
    if (!screen.isEmpty()) keys << screen + QStringLiteral(" for the whole screen");
    // A shortcut without a text is left out. With just the area key set the sentence names that
    // one, with both they are joined by "or", and with neither the tray menu stands alone.
    const QString how = keys.isEmpty() ? QStringLiteral("Take a screenshot from the tray menu")
                                       : QStringLiteral("Take a screenshot from the tray menu, or press ") +
                                             keys.join(QStringLiteral(" or "));
    introText->setText(how +
                       QStringLiteral(": it opens here, ready to crop, annotate, copy and save.\nYou can "
                                      "also drop an image file onto this window or paste one."));
    // A centred block gets its plain size hint, not its wrapped height: the text has a width
    // and the height its lines need at that width.
    introText->setMinimumHeight(introText->heightForWidth(introTextWidth));
}

namespace {
// Shared by both buttons of the notice, so their events carry the same fields. The version is 0
// when none has been stored.
EventRecord newVersionData() {
    return {
        {QStringLiteral("latestVersion"), Settings::shared().getInt(QStringLiteral("latestVersionCode"), 0)},
        {QStringLiteral("method"), QStringLiteral("intro")}};
}
} // namespace

// The event is recorded first, so it does not depend on how the update turns out.
void ViewController::clickIntroNewVersion() {
    Telemetry::shared().event(QStringLiteral("autoupdate:initiated"), newVersionData());
    Updater::shared().autoupdate();
}

// Stores no choice and leaves the notice itself in place; it just hides the window.
void ViewController::clickIntroNextTime() {
    Telemetry::shared().event(QStringLiteral("skipNewVersion"), newVersionData());
    AppLogic::shared().hideMainWindow();
}

// Reports the time from key press to full-screen display if a positive value was measured. The
// timer is removed in either case, so a later appearance does not report the same measurement
// again.
void ViewController::viewDidAppear() {
    const QString name = QStringLiteral("KeyToRenderFullscreen");
    if (const double ms = timerValue(name); ms > 0)
        Telemetry::shared().event(QStringLiteral("timer"),
                                  {{QStringLiteral("timername"), QStringLiteral("grab:fullscreen")},
                                   {QStringLiteral("timer"), ms}});
    timerRemove(name);
}

// The button disappears at once, but the result is judged later: after the delay the real
// autostart state is read back, and the button returns if it is still off.
void ViewController::runAtStartup() {
    Autostart::setEnabled(true, QCoreApplication::applicationFilePath());
    btnStartup->hide();
    // Turns null if the button is destroyed during the wait, which the callback checks. Passing
    // `this` as the timer's context also cancels the call when the controller goes.
    QPointer<QPushButton> button = btnStartup;
    QTimer::singleShot(autostartCheckMs, this, [button] {
        const bool on = Autostart::isEnabled();
        if (!on)
            Telemetry::shared().oops(QStringLiteral("runAtStartup(_:)"),
                                     QStringLiteral("Launch At Login failed"));
        if (button) button->setHidden(on);
        // The menu item may not exist yet. When it does, it gets the state read back, not the one
        // that was asked for.
        if (QAction* item = StatusMenu::shared().itemAutostart) item->setChecked(on);
        Telemetry::shared().event(
            QStringLiteral("setting-autostart"),
            {{QStringLiteral("method"), QStringLiteral("welcome:button")}, {QStringLiteral("setting"), on}});
    });
}

// Hides the button for now; when the overlay is built again, the everVisitedHotkeys setting
// decides. The preset goes in before the hook runs, so it is in place when the preferences open.
void ViewController::setupHotkeys() {
    btnSetupHotkeys->hide();
    Telemetry::shared().setPreset(QStringLiteral("preferences"),
                                  {{QStringLiteral("method"), QStringLiteral("welcome:button")}});
    AppLogic& hub = AppLogic::shared();
    if (hub.openPreferencesTabHook)
        hub.openPreferencesTabHook(QStringLiteral("hotkeys"));
    else
        hub.warnMissing(QStringLiteral("The hotkey settings"));
}

// The check lets this run when there is no overlay to hide.
void ViewController::imgLoaded() {
    if (introView) introView->hide();
}

} // namespace glimra
