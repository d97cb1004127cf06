#include "core/Notifier.h"

#include "core/Settings.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "platform/CompositorWatch.h"
#include "platform/DesktopNotifications.h"
#include "platform/DispatchQueue.h"
#include "platform/PointerPressWatch.h"
#include "platform/WindowList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHideEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <deque>

namespace glimra {

namespace {

constexpr double defaultDuration = 3.0;
constexpr double warningDuration = 5.0;
constexpr double leaveDelay = 0.8;
constexpr double fadeSeconds = 0.2;
constexpr int slideMs = 250;
constexpr double noticeRadius = 16.8;

// The dialogs' title bars name the program; the question itself is the dialog's text, where
// it is never cut off as a window manager cuts a long title.
const QString dialogTitle = QStringLiteral("Glimra");

const QString permissionNote =
    QStringLiteral("\n\nP.S. Glimra doesn't have permission to show System Notifications");

// The popover: a hint that must never take the hotkeys or eat a click elsewhere, so it
// is an ordinary frameless window that neither grabs nor takes the focus on showing. It
// closes on Escape while it has the focus, and on a press anywhere outside it, which it
// sees by watching the pointer's buttons (in our own windows through their events, on the
// rest of the display through the X server's raw input events) rather than by grabbing them.
class PopoverWindow final : public QWidget {
public:
    PopoverWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose, false);
        // An image card brings its own rounded shape: what lies outside it must show through.
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("popoverHelper"));
        setWindowTitle(QStringLiteral("Glimra hint"));
        QObject::connect(&watch, &PointerPressWatch::pressed, this, [this] {
            if (!frameGeometry().contains(QCursor::pos())) close();
        });
        QObject::connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, [this] {
            applyShape();
            update();
        });
    }

    // The card drawn alone (its image fills the window), or an empty one for a text hint, which
    // paints its own ground and edge.
    void setCard(const QImage& image) {
        cardShape = image.isNull() ? QRegion() : QRegion(QBitmap::fromImage(image.createAlphaMask()));
        applyShape();
        update();
    }

protected:
    void showEvent(QShowEvent* event) override {
        applyShape();
        QWidget::showEvent(event);
        watch.start();
        qApp->installEventFilter(this);
    }
    void hideEvent(QHideEvent* event) override {
        watch.stop();
        qApp->removeEventFilter(this);
        QWidget::hideEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // A background and an edge of its own: without them the hint would read as a hole cut in the
    // page it opens on, which has the same window colour.
    void paintEvent(QPaintEvent*) override {
        if (!cardShape.isEmpty()) return;
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // Presses in our own windows, also where there is no X display to watch.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() != this)
            QTimer::singleShot(0, this, [this] { close(); });
        return false;
    }

private:
    // Without a compositor the transparent corners would show black, so the window is cut to
    // the card's opaque part instead.
    void applyShape() {
        if (cardShape.isEmpty() || CompositorWatch::shared().active()) {
            if (!mask().isEmpty()) clearMask();
            return;
        }
        setMask(cardShape);
    }

    PointerPressWatch watch;
    QRegion cardShape;
};

// The frameless window that carries the notice view and paints its shadow outline.
class NoticeWindow final : public QWidget {
public:
    explicit NoticeWindow(Notifier& owner)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
          owner(owner) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose, false);
        setObjectName(QStringLiteral("winNotifier"));
        setWindowTitle(QStringLiteral("Glimra notice"));
        QObject::connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, [this] {
            applyShape();
            update();
        });
    }

    // Without a compositor the shadow would be a black frame: the window is cut to the
    // notice's outline and painted opaque instead.
    void applyShape() {
        if (!owner.lshape) return;
        const QRectF outline = owner.lshape->path.boundingRect();
        CompositorWatch::shared().shapeRounded(*this, outline, noticeRadius);
    }

protected:
    void showEvent(QShowEvent* event) override {
        applyShape();
        QWidget::showEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        if (!owner.lshape) return;
        const auto& shape = *owner.lshape;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!CompositorWatch::shared().active()) {
            p.fillPath(shape.path, palette().color(QPalette::Window));
            return;
        }
        // A soft shadow: rings of falling opacity around the outline, moved by the offset.
        const int steps = 10;
        for (int i = steps; i >= 1; --i) {
            const double grow = shape.shadowRadius * i / steps;
            QColor c = shape.shadowColor;
            c.setAlphaF(float(shape.shadowOpacity / steps * (1.0 - double(i - 1) / steps)));
            QPainterPath ring;
            const QRectF r = shape.path.boundingRect().adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
            ring.addRoundedRect(r.translated(shape.shadowOffset), 16 + grow / 2, 16 + grow / 2);
            p.fillPath(ring, c);
        }
        p.fillPath(shape.path, shape.fill);
    }

private:
    Notifier& owner;
};

// Reports the pointer entering and leaving the listener view.
class HoverFilter final : public QObject {
public:
    HoverFilter(QObject* parent, std::function<void(bool)> inside)
        : QObject(parent), inside(std::move(inside)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) inside(true);
        if (event->type() == QEvent::Leave) inside(false);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> inside;
};

// Swallows Escape, so a question is only answered by one of its buttons.
class EscapeEater final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

void console(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

bool isDark(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

// Children before their parent, in child order.
void walk(QWidget* view, const std::function<void(QWidget*)>& visit) {
    for (QObject* child : view->children())
        if (auto* w = qobject_cast<QWidget*>(child)) {
            walk(w, visit);
            visit(w);
        }
}

// The room around the notice view for its shadow: above, below and at each side.
constexpr int viewTop = 24, viewBottom = 46, viewSide = 31;

// Where the notice view sits inside a window of that height.
QRectF viewRect(int windowHeight = Notifier::windowHeight) {
    return QRectF(viewSide, viewTop, Notifier::windowWidth - 2 * viewSide,
                  windowHeight - viewTop - viewBottom);
}

QPixmap icon(const QString& name) {
    return QPixmap(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
}

} // namespace

namespace {
Notifier* sharedNotifier = nullptr;
// Widgets must go while the application still exists, not with the static objects.
void dropSharedNotifier() {
    delete sharedNotifier;
    sharedNotifier = nullptr;
}
} // namespace

Notifier& Notifier::shared() {
    static Notifier* notifier = [] {
        sharedNotifier = new Notifier();
        qAddPostRoutine(dropSharedNotifier);
        return sharedNotifier;
    }();
    return *notifier;
}

Notifier::Notifier(std::unique_ptr<NoticeClock> clock, QObject* parent)
    : QObject(parent), clockImpl(std::move(clock)) {}

Notifier::~Notifier() {
    delete popoverHelper.data();
    // The notice view belongs to the editor window; hand it back.
    if (viewNotification) {
        viewNotification->hide();
        viewNotification->setParent(nullptr);
    }
}

DesktopNotifications& Notifier::desktop() {
    if (!desktopImpl) useDesktop(std::make_unique<DesktopNotifications>());
    return *desktopImpl;
}

void Notifier::useDesktop(std::unique_ptr<DesktopNotifications> desktop) {
    desktopImpl = std::move(desktop);
    // A click runs the latest notice's action, whichever notification was clicked.
    desktopImpl->onClicked = [this](uint) {
        if (notificationAction) notificationAction();
        console("background notification");
    };
}

void Notifier::notify(const QString& title, const QString& message, std::optional<QColor> color,
                      std::optional<QString> buttonTitle, std::optional<double> duration,
                      std::function<void()> action) {
    notificationAction = std::move(action);
    const QString type = Settings::shared().notificationType();
    if (type == QLatin1String("custom"))
        showCustomNotification(title, message, color, buttonTitle, false, duration);
    else if (type == QLatin1String("system"))
        systemPath(title, message, color, buttonTitle, false);
}

void Notifier::warn(const QString& title, const QString& message) {
    const QString type = Settings::shared().notificationType();
    if (type == QLatin1String("custom")) {
        showCustomNotification(title, message, std::nullopt, std::nullopt, true, warningDuration);
        QApplication::beep();
    } else if (type == QLatin1String("system")) {
        systemPath(title, message, std::nullopt, std::nullopt, true);
    }
}

void Notifier::systemPath(const QString& title, const QString& message, std::optional<QColor> color,
                          std::optional<QString> buttonTitle, bool isWarning) {
    QPointer<Notifier> self(this);
    // The desktop's notices are no place for a whole server reply either.
    const QString head = Str::clipped(title, 200), text = Str::clipped(message, 600);
    desktop().post(head, text, isWarning, [self, title, message, color, buttonTitle, isWarning](auto id) {
        if (id || !self) return;
        // No notification service answered: say it in our own window instead.
        DispatchQueue::main().async([self, title, message, color, buttonTitle, isWarning] {
            if (!self) return;
            if (isWarning)
                self->showCustomNotification(title, message, std::nullopt, std::nullopt, false);
            else
                self->showCustomNotification(title, message + permissionNote, color, buttonTitle, false);
            Telemetry::shared().event(QStringLiteral("alert-fallback"), {{QStringLiteral("title"), title}});
        });
    });
}

void Notifier::buildCustomWindow() {
    winNotifier = std::make_unique<NoticeWindow>(*this);
    QWidget* view = noticeViewSource ? noticeViewSource() : nullptr;
    if (!view) return;
    viewNotification = view;
    view->setParent(winNotifier.get());
    view->setObjectName(QStringLiteral("viewNotification"));
    view->setAttribute(Qt::WA_StyledBackground);
    // Room around the view for the shadow.
    view->setGeometry(viewRect().toRect());
    auto* layout = new QVBoxLayout(winNotifier.get());
    layout->setContentsMargins(viewSide, viewTop, viewSide, viewBottom);
    layout->addWidget(view);
    view->show();

    lshape = ShapeLayer{};
    QPainterPath path;
    path.addRoundedRect(viewRect(), 12, 12);
    lshape->path = path;

    QWidget* listener = nullptr;
    for (QObject* child : view->children())
        if ((listener = qobject_cast<QWidget*>(child))) break;
    if (listener) {
        listener->setAttribute(Qt::WA_StyledBackground);
        listener->installEventFilter(new HoverFilter(listener, [this](bool inside) {
            if (inside)
                cancelHide();
            else
                scheduleHide(leaveDelay);
        }));
    }
    bool firstText = true;
    walk(view, [&](QWidget* w) {
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            customButton = button;
            connect(button, &QAbstractButton::clicked, this, &Notifier::customBtnClick, Qt::UniqueConnection);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->objectName() == QLatin1String("customImage")) {
                customImage = label;
            } else {
                if (firstText) customHeader = label;
                firstText = false;
                customMessage = label;
            }
        } else if (auto* frame = qobject_cast<QFrame*>(w)) {
            customBox = frame;
        }
    });
}

void Notifier::applyAppearance() {
    if (!viewNotification) return;
    const bool dark = isDark(viewNotification);
    const QColor border = dark ? white(0.15) : white(1.0);
    const QColor material = dark ? QColor(40, 42, 46, 235) : QColor(246, 246, 246, 235);
    viewNotification->setStyleSheet(
        QStringLiteral("#viewNotification { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(rgba(material), rgba(border)));
    if (viewNotification->children().isEmpty()) return;
    if (lshape) {
        lshape->fill = dark ? black(0.9) : black(0.1);
        lshape->shadowRadius = dark ? 14 : 20;
    }
    for (QObject* child : viewNotification->children())
        if (auto* listener = qobject_cast<QWidget*>(child)) {
            const QColor bg = dark ? QColor::fromRgbF(0.17f, 0.18f, 0.19f, 0.5f) : white(0.65);
            listener->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;").arg(rgba(bg)));
            break;
        }
    if (customButton) {
        const QColor normal = dark ? white(0.05) : black(0.06);
        const QColor pressed = dark ? white(0.1) : black(0.1);
        customButton->setProperty("backgroundColor", normal);
        customButton->setProperty("backgroundColorPressed", pressed);
        if (customButton->metaObject()->indexOfMethod("updateAppearance()") >= 0)
            QMetaObject::invokeMethod(customButton, "updateAppearance");
        else
            customButton->setStyleSheet(
                QStringLiteral("QAbstractButton { background: %1; border-radius: 6px; "
                               "padding: 2px 8px; } QAbstractButton:pressed { "
                               "background: %2; }")
                    .arg(rgba(normal), rgba(pressed)));
    }
    if (winNotifier) winNotifier->update();
}

QScreen* Notifier::noticeScreen() const {
    if (lastActiveSource) {
        const auto [when, screen] = lastActiveSource();
        if (screen && clockImpl->now() - when < 2.0) return screen;
    }
    // The screen the user works on: the one under the pointer.
    if (QScreen* s = QGuiApplication::screenAt(QCursor::pos())) return s;
    if (QScreen* s = QGuiApplication::primaryScreen()) return s;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

namespace {

// A notice has a fixed size: a long text is cut, and a word wider than the notice (a long URL
// or command) is elided, so the window never grows past it.
QString fitted(const QLabel* label, const QString& text) {
    constexpr qsizetype maxChars = 600;
    constexpr int maxWordWidth = Notifier::windowWidth - 62 - 60;
    const QFontMetrics metrics(label->font());
    QString out;
    QString word;
    const auto flush = [&] {
        if (metrics.horizontalAdvance(word) > maxWordWidth)
            word = metrics.elidedText(word, Qt::ElideMiddle, maxWordWidth);
        out += word;
        word.clear();
    };
    for (const QChar c : Str::clipped(text, maxChars)) {
        if (c.isSpace()) {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

// The message as it shows in at most `maxLines` lines of `width`: what would wrap past the last
// of them is elided on it.
QString withinLines(const QFont& font, const QString& text, int width, int maxLines) {
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    QStringList out;
    int lines = 0;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lastStart = -1;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (++lines == maxLines) {
                lastStart = line.textStart();
                break;
            }
        }
        layout.endLayout();
        if (lastStart < 0) {
            out << paragraph;
            continue;
        }
        // The last line shown: the rest of this paragraph and every later one, run together.
        QString rest = paragraph.mid(lastStart);
        for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
            rest += QLatin1Char(' ') + paragraphs[q];
        out << paragraph.left(lastStart) +
                   QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
        break;
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

int Notifier::layOutNotice(const QString& message) {
    if (!viewNotification || !viewNotification->layout()) return windowHeight;
    // Laid out at the notice's width first, so the texts know their room.
    const int width = int(viewRect().width());
    viewNotification->resize(width, int(viewRect().height()));
    // Top down, as showing would: a hidden widget's own layout otherwise waits for its resize event.
    QList<QWidget*> nested{viewNotification.data()};
    nested += viewNotification->findChildren<QWidget*>();
    for (QWidget* w : nested)
        if (QLayout* l = w->layout()) {
            l->invalidate();
            l->activate();
        }
    if (customMessage && customMessage->contentsRect().width() > 0)
        customMessage->setText(withinLines(customMessage->font(), fitted(customMessage, message),
                                           customMessage->contentsRect().width(), maxMessageLines));
    // The window's own layout holds the view with its margins: what it asks for is the height.
    // Size hints are otherwise refreshed from posted events; the height is wanted now.
    if (!winNotifier || !winNotifier->layout()) return windowHeight;
    for (QWidget* w : winNotifier->findChildren<QWidget*>()) {
        w->updateGeometry();
        if (w->layout()) w->layout()->invalidate();
    }
    winNotifier->layout()->invalidate();
    return std::max(
        {windowHeight, winNotifier->heightForWidth(windowWidth), winNotifier->minimumSizeHint().height()});
}

void Notifier::showCustomNotification(const QString& title, const QString& message,
                                      std::optional<QColor> color, std::optional<QString> buttonTitle,
                                      bool isWarning, std::optional<double> duration) {
    const double seconds = duration.value_or(defaultDuration);
    cancelHide();
    if (!winNotifier) buildCustomWindow();
    if (customHeader) customHeader->setText(fitted(customHeader, title));
    if (customMessage) customMessage->setText(fitted(customMessage, message));
    if (customButton) {
        customButton->setVisible(buttonTitle.has_value());
        if (buttonTitle) customButton->setText(*buttonTitle);
    }
    if (color && !isWarning) {
        if (customBox) {
            customBox->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(rgba(*color)));
            customBox->show();
        }
        if (customImage) customImage->hide();
    } else {
        if (customBox) customBox->hide();
        if (customImage) customImage->show();
    }
    if (customImage)
        customImage->setPixmap(icon(isWarning ? QStringLiteral("24-notification-warning")
                                              : QStringLiteral("24-notification-logo")));

    QScreen* screen = noticeScreen();
    if (!viewNotification || !screen) return;
    // As tall as its lines need; top right of the working area, sliding down from above the
    // screen's top edge.
    const int height = layOutNotice(message);
    const QRect area = screen->availableGeometry();
    const QRect whole = screen->geometry();
    const int x = area.right() + 1 - windowWidth;
    const QRect start(x, whole.top() + 63 - height, windowWidth, height);
    targetGeometry = QRect(x, area.top(), windowWidth, height);

    if (lshape) {
        QPainterPath path;
        path.addRoundedRect(viewRect(height).adjusted(-0.5, -0.5, 0.5, 0.5), 16.8, 16.8);
        lshape->path = path;
        lshape->fill = black(0.1);
    }
    applyAppearance();
    // A notice of another height needs its cut again.
    static_cast<NoticeWindow*>(winNotifier.get())->applyShape();

    winNotifier->setWindowOpacity(1.0);
    winNotifier->setGeometry(start);
    winNotifier->show();
    winNotifier->raise();
    auto* slide = new QPropertyAnimation(winNotifier.get(), "geometry", winNotifier.get());
    slide->setDuration(slideMs);
    slide->setStartValue(start);
    slide->setEndValue(targetGeometry);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->start(QAbstractAnimation::DeleteWhenStopped);

    state = QStringLiteral("shown");
    if (seconds > 0) scheduleHide(seconds);
}

void Notifier::cancelHide() {
    if (timerHide) clockImpl->cancel(timerHide);
    timerHide = 0;
}

void Notifier::scheduleHide(double delay) {
    if (state == QLatin1String("hidden")) return;
    state = QStringLiteral("closing");
    cancelHide();
    timerHide = clockImpl->after(delay, [this] {
        timerHide = 0;
        if (state != QLatin1String("closing") || !winNotifier) return;
        auto* fade = new QPropertyAnimation(winNotifier.get(), "windowOpacity", winNotifier.get());
        fade->setDuration(int(fadeSeconds * 1000));
        fade->setStartValue(winNotifier->windowOpacity());
        fade->setEndValue(0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        timerHide = clockImpl->after(fadeSeconds, [this] {
            timerHide = 0;
            if (winNotifier) {
                winNotifier->close();
                winNotifier->setWindowOpacity(1.0);
            }
            state = QStringLiteral("hidden");
        });
    });
}

void Notifier::keepShown() {
    cancelHide();
    if (state == QLatin1String("hidden") && winNotifier) {
        winNotifier->setWindowOpacity(1.0);
        winNotifier->show();
        winNotifier->raise();
    }
    state = QStringLiteral("shown");
}

void Notifier::hideNow() {
    state = QStringLiteral("hidden");
    cancelHide();
    if (winNotifier) {
        winNotifier->close();
        winNotifier->setWindowOpacity(1.0);
    }
}

void Notifier::dismissAndRunAction() {
    hideNow();
    if (notificationAction) notificationAction();
}

void Notifier::customBtnClick() {
    dismissAndRunAction();
}

// Dialogs

void Notifier::comeForward(QMessageBox& box) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPointer<QMessageBox> dialog(&box);
    QTimer::singleShot(0, &box, [dialog] {
        if (!dialog) return;
        dialog->raise();
        dialog->activateWindow();
    });
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // Window managers may refuse the keyboard to a program the user was not using; asked again
    // as a taskbar would ask.
    constexpr int activationCheckMs = 100;
    QTimer::singleShot(activationCheckMs, &box, [dialog] {
        if (!dialog || !dialog->isVisible() || dialog->isActiveWindow()) return;
        WindowList::shared().requestActivation(quint32(dialog->winId()), 2);
    });
}

void Notifier::alertModal(const QString& title, const QString& message, std::function<void()> completion) {
    QMessageBox box(QMessageBox::Information, dialogTitle, title);
    box.setInformativeText(message);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    comeForward(box);
    box.exec();
    if (completion) completion();
}

void Notifier::askModal(const QString& firstButton, const QString& secondButton, const QString& title,
                        const QString& message, std::function<void(int)> callback) {
    QMessageBox box(QMessageBox::Question, dialogTitle, title);
    box.setInformativeText(message);
    // Neither Return nor Escape answers: the user has to pick one.
    QPushButton* first = box.addButton(firstButton, QMessageBox::ActionRole);
    QPushButton* second = box.addButton(secondButton, QMessageBox::ActionRole);
    for (QPushButton* b : {first, second}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    EscapeEater eater;
    box.installEventFilter(&eater);
    comeForward(box);
    box.exec();
    if (!callback) return;
    if (box.clickedButton() == first)
        callback(1);
    else if (box.clickedButton() == second)
        callback(2);
}

void Notifier::confirmModal(const QString& title, const QString& message,
                            std::function<void(bool)> callback) {
    QMessageBox box(QMessageBox::Information, dialogTitle, title);
    box.setInformativeText(message);
    QPushButton* ok = box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    comeForward(box);
    box.exec();
    if (!callback) return;
    if (box.clickedButton() == ok)
        callback(true);
    else if (box.clickedButton() == cancel)
        callback(false);
}

QString Notifier::promptText(const QString& title, const QString& message, const QString& defaultText) {
    QMessageBox box(QMessageBox::Information, dialogTitle, title);
    box.setInformativeText(message);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    auto* field = new QLineEdit(defaultText, &box);
    field->setObjectName(QStringLiteral("promptField"));
    field->setFixedSize(200, 24);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // Between the message and the buttons: the buttons move down a row.
        auto* buttons = box.findChild<QDialogButtonBox*>();
        const int at = buttons ? grid->indexOf(buttons) : -1;
        int row = grid->rowCount(), column = 0, rowSpan = 1, columnSpan = 1;
        QLayoutItem* buttonsItem = nullptr;
        if (at >= 0) {
            grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
            buttonsItem = grid->takeAt(at);
        }
        grid->addWidget(field, row, 1, 1, grid->columnCount() - 1);
        if (buttonsItem) grid->addItem(buttonsItem, row + 1, column, rowSpan, columnSpan);
    }
    // Typing goes into the field, not to the default button (a leading space would answer it).
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    comeForward(box);
    box.exec();
    return box.clickedButton() == ok ? field->text() : QString();
}

std::function<bool()> Notifier::dialogsHeld;

namespace {

// The dialogs asked for and not shown yet, oldest first.
struct DialogQueue {
    std::deque<std::function<void()>> waiting;
    bool open = false;
    bool scheduled = false;
};

DialogQueue& dialogQueue() {
    static DialogQueue queue;
    return queue;
}

void runDialogs();

void scheduleDialogs(int delayMs) {
    DialogQueue& queue = dialogQueue();
    if (queue.scheduled) return;
    queue.scheduled = true;
    QTimer::singleShot(delayMs, QCoreApplication::instance(), runDialogs);
}

void runDialogs() {
    constexpr int heldRecheckMs = 100;
    DialogQueue& queue = dialogQueue();
    queue.scheduled = false;
    // One at a time: a modal loop inside another leaves only the newest answerable.
    if (queue.open || queue.waiting.empty()) return;
    if (Notifier::dialogsHeld && Notifier::dialogsHeld()) {
        scheduleDialogs(heldRecheckMs);
        return;
    }
    std::function<void()> show = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.open = true;
    show();
    queue.open = false;
    if (!queue.waiting.empty()) scheduleDialogs(0);
}

} // namespace

void Notifier::queueDialog(std::function<void()> show) {
    if (!QCoreApplication::instance()) {
        show();
        return;
    }
    dialogQueue().waiting.push_back(std::move(show));
    scheduleDialogs(0);
}

void Notifier::alert(const QString& title, const QString& message, std::function<void()> completion) {
    queueDialog(
        [title, message, completion = std::move(completion)] { alertModal(title, message, completion); });
}

void Notifier::ask(const QString& title, const QString& message, const QString& firstButton,
                   const QString& secondButton, std::function<void(int)> callback) {
    queueDialog([=] { askModal(firstButton, secondButton, title, message, callback); });
}

void Notifier::confirm(const QString& title, const QString& message, std::function<void(bool)> callback) {
    queueDialog([=] { confirmModal(title, message, callback); });
}

void Notifier::popover(QWidget* sender, const QString& image, const QString& text) {
    if (!popoverHelper) {
        popoverHelper = new PopoverWindow();
        popoverControllerHelper = new QWidget(popoverHelper);
        popoverControllerHelper->setGeometry(0, 0, 200, 150);
        popoverHelper->resize(200, 150);
    }
    if (!popoverHelper) {
        Telemetry::shared().oops(QStringLiteral("popover(sender:image:text:)"),
                                 QStringLiteral("Failed to create NSPopover"));
        return;
    }
    if (!popoverControllerHelper) {
        Telemetry::shared().oops(QStringLiteral("popover(sender:image:text:)"),
                                 QStringLiteral("Failed to create NSViewController"));
        return;
    }
    // The popover is reused: the previous content goes.
    const QObjectList old = popoverControllerHelper->children();
    for (QObject* child : old)
        if (child->isWidgetType()) delete child;
    QSize content(200, 150);
    QWidget* holder = popoverControllerHelper;
    QImage card;
    if (!image.isEmpty()) {
        auto* view = new QLabel(holder);
        view->setObjectName(QStringLiteral("popoverImage"));
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setGeometry(10, 10, 200, 150);
        const QPixmap pixmap(QStringLiteral(":/images/") + image + QStringLiteral(".svg"));
        if (!pixmap.isNull()) {
            view->setPixmap(pixmap);
            view->resize(pixmap.size());
            // The card is drawn alone: its margin is as clear as its rounded corners.
            card = QImage(view->size() + QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
            card.fill(Qt::transparent);
            QPainter(&card).drawPixmap(10, 10, pixmap);
        }
        content = QSize(view->width() + 20, view->height() + 20);
        view->show();
    }
    if (!text.isEmpty()) {
        auto* view = new QTextEdit(holder);
        view->setObjectName(QStringLiteral("popoverText"));
        view->setReadOnly(true);
        view->setFrameShape(QFrame::NoFrame);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->viewport()->setAutoFillBackground(false);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setPlainText(text);
        QTextCursor cursor(view->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
        format.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(format);
        view->document()->setDocumentMargin(0);
        view->document()->setTextWidth(280 - 40);
        const int height = int(std::ceil(view->document()->size().height()));
        view->setGeometry(20, 20, 280 - 40, height);
        content = QSize(280, height + 40);
        view->show();
    }
    popoverControllerHelper->setGeometry(0, 0, content.width(), content.height());
    popoverHelper->resize(content);
    static_cast<PopoverWindow*>(popoverHelper.data())->setCard(text.isEmpty() ? card : QImage());
    QPoint anchor = QCursor::pos();
    if (sender) {
        const QPoint bottom = sender->mapToGlobal(QPoint(sender->width() / 2, sender->height()));
        anchor = QPoint(bottom.x() - content.width() / 2, bottom.y());
    }
    popoverHelper->move(anchor);
    popoverHelper->show();
    popoverHelper->raise();
}

} // namespace glimra
