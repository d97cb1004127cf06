#pragma once

#include "core/NoticeClock.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAbstractButton;
class QFrame;
class QLabel;
class QMessageBox;
class QScreen;
class QWidget;

namespace glimra {

class DesktopNotifications;

// Tells the user things: short notices and warnings in Glimra's own notice window
// ("custom"), through the desktop's notification service ("system"), or not at all;
// plus the modal dialogs and the transient popover.
class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier& shared();
    explicit Notifier(std::unique_ptr<NoticeClock> clock = NoticeClock::system(), QObject* parent = nullptr);
    ~Notifier() override;

    void notify(const QString& title, const QString& message, std::optional<QColor> color = std::nullopt,
                std::optional<QString> buttonTitle = std::nullopt,
                std::optional<double> duration = std::nullopt, std::function<void()> action = {});
    void warn(const QString& title, const QString& message);

    void showCustomNotification(const QString& title, const QString& message, std::optional<QColor> color,
                                std::optional<QString> buttonTitle, bool isWarning,
                                std::optional<double> duration = std::nullopt);
    void buildCustomWindow();
    void applyAppearance();
    void dismissAndRunAction();
    void keepShown();
    void scheduleHide(double delay);
    // The editor took the screen: the notice goes at once, without its action.
    void hideNow();
    void customBtnClick();

    // Dialogs. The modal forms block until answered; the queued forms return at once, and their
    // dialogs come one after another, each once the one before is answered.
    static void alertModal(const QString& title, const QString& message,
                           std::function<void()> completion = {});
    static void askModal(const QString& firstButton, const QString& secondButton, const QString& title,
                         const QString& message, std::function<void(int)> callback);
    static void confirmModal(const QString& title, const QString& message,
                             std::function<void(bool)> callback);
    static QString promptText(const QString& title, const QString& message, const QString& defaultText);
    static void alert(const QString& title, const QString& message, std::function<void()> completion = {});
    static void ask(const QString& title, const QString& message, const QString& firstButton,
                    const QString& secondButton, std::function<void(int)> callback);
    static void confirm(const QString& title, const QString& message, std::function<void(bool)> callback);
    // Runs `show` (which opens a modal dialog and returns once it is answered) in the queue of
    // the queued forms.
    static void queueDialog(std::function<void()> show);
    // While this says so, queued dialogs wait: the hub holds them while a capture waits on the
    // user, whose selection holds the pointer and the keyboard. Installed by the hub.
    static std::function<bool()> dialogsHeld;
    // A modal dialog blocks every other window of ours, the pins and the preview too, which
    // float above ordinary windows: it floats with them, comes on top of them and takes the
    // keyboard, or the user could neither see nor answer it. Called before its exec().
    static void comeForward(QMessageBox& box);

    void popover(QWidget* sender, const QString& image, const QString& text);

    // The outline behind the notice that casts its shadow.
    struct ShapeLayer {
        QPainterPath path;
        QColor fill = QColor(0, 0, 0, 26);
        QColor shadowColor = Qt::black;
        QPointF shadowOffset{0, 10};
        double shadowRadius = 20;
        double shadowOpacity = 0.45;
    };

    std::function<void()> notificationAction;
    QPointer<QWidget> popoverHelper;
    QPointer<QWidget> popoverControllerHelper;
    std::unique_ptr<QWidget> winNotifier;
    int timerHide = 0;
    QPointer<QFrame> customBox;
    QPointer<QLabel> customImage;
    QPointer<QLabel> customHeader;
    QPointer<QLabel> customMessage;
    QPointer<QAbstractButton> customButton;
    std::optional<ShapeLayer> lshape;
    QString state = QStringLiteral("hidden");

    // Installed at start-up by the owners: the editor's notice view, and when and on
    // which screen the editor was last hidden.
    std::function<QWidget*()> noticeViewSource;
    std::function<std::pair<double, QScreen*>()> lastActiveSource;

    NoticeClock& clock() { return *clockImpl; }
    // Where the notice slides to; empty before the first display.
    QRect shownGeometry() const { return targetGeometry; }
    DesktopNotifications& desktop();
    // Another notification connection (a private bus in tests, for one).
    void useDesktop(std::unique_ptr<DesktopNotifications> desktop);

    static constexpr int windowWidth = 422;
    // The height of a notice of a line or two; a longer message makes it taller.
    static constexpr int windowHeight = 122;
    // Lines of a message shown before the rest is elided.
    static constexpr int maxMessageLines = 6;

private:
    void systemPath(const QString& title, const QString& message, std::optional<QColor> color,
                    std::optional<QString> buttonTitle, bool isWarning);
    QScreen* noticeScreen() const;
    // Fits the message to the notice view and returns the window height the texts need.
    int layOutNotice(const QString& message);
    void cancelHide();

    std::unique_ptr<NoticeClock> clockImpl;
    std::unique_ptr<DesktopNotifications> desktopImpl;
    QPointer<QWidget> viewNotification;
    QRect targetGeometry;
};

} // namespace glimra
