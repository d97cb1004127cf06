/*
 * Shows a dismissible banner over a host widget, driven by a reply of string fields. load() keeps
 * the fields that pass its checks; showBanner() then tests whether the banner is due, builds it if
 * needed and reveals it after a delay. Placement avoids the registered panels and is repeated by
 * the event filter when they or the host change. Dismissal is stored per announcement code, so the
 * code held at that moment links the reply, the buttons and the stored setting.
 */
#include "output/Announcer.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace glimra {

namespace {

QString dismissalKey(const QString& code) {
    return QStringLiteral("announcer:") + code;
}

// Checks the shape only: "2026-13-45" passes here, but localMidnight() turns it down and the
// banner stays hidden.
bool acceptedDate(const QString& text) {
    return text.size() == 10 && text.startsWith(QLatin1String("202"));
}

std::optional<QDateTime> localMidnight(const QString& text) {
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) return std::nullopt;
    return QDateTime(date, QTime(0, 0));
}

} // namespace

Announcer::Announcer() = default;

Announcer::~Announcer() {
    // The host, once it is the parent, may have deleted the banner already; the pointer is then
    // null.
    if (theView) delete theView.data();
}

QDateTime Announcer::now() const {
    return clock ? clock() : QDateTime::currentDateTime();
}

void Announcer::load(const QMap<QString, QString>& reply) {
    const QString newCode = reply.value(QStringLiteral("psa_code"));
    // A missing code or one under three characters withdraws the announcement: shouldShow() fails
    // on the empty code. The label, link and minLec keep their values.
    if (!reply.contains(QStringLiteral("psa_code")) || newCode.size() < 3) {
        code.clear();
        firstDate = QStringLiteral("2099-01-01");
        lastDate = QStringLiteral("2099-01-01");
        message.clear();
        return;
    }
    code = newCode;
    // Each field is taken only when it looks right; otherwise the earlier value stays.
    const auto value = [&](const char* key) { return reply.value(QLatin1String(key)); };
    if (acceptedDate(value("psa_firstDate"))) firstDate = value("psa_firstDate");
    if (acceptedDate(value("psa_lastDate"))) lastDate = value("psa_lastDate");
    // The pattern fixes the form and `ok` catches values beyond 64 bits: "+12" gives 12, while
    // "-3" and "1e3" leave minLec as it was.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString lec = value("psa_minLec");
    if (integer.match(lec).hasMatch()) {
        bool ok = false;
        const qint64 n = lec.toLongLong(&ok);
        if (ok && n >= 0) minLec = n;
    }
    // The length floors, four characters here and three for the label, keep empty fields from
    // blanking earlier text.
    if (value("psa_message").size() > 3) message = value("psa_message");
    if (value("psa_cta").size() > 2) cta = value("psa_cta");
    const QString newLink = value("psa_link");
    if (newLink.size() >= 3 && newLink.startsWith(QLatin1String("https://"))) link = newLink;
}

// With both dates 2026-03-10, the range runs from local midnight that day to 86400 seconds later,
// both ends included. A date that does not parse gives false.
bool Announcer::isWithinDates() const {
    const auto first = localMidnight(firstDate);
    const auto last = localMidnight(lastDate);
    if (!first || !last) return false;
    const QDateTime current = now();
    // The whole last day counts.
    return *first <= current && current <= last->addSecs(86400);
}

bool Announcer::shouldShow() const {
    if (code.isEmpty()) return false;
    if (!isWithinDates()) return false;
    if (UserDefaults::standard().integer(dismissalKey(code)) == 1) return false;
    // The comparison is strict: with minLec at 10, a counter of 10 does not show the banner and 11
    // does.
    return minLec < Settings::shared().localEventCounter();
}

void Announcer::showBanner(QWidget* host) {
    if (!shouldShow()) {
        if (theView) theView->hide();
        return;
    }
    // An existing banner is reused and stays with its first host, whatever host later calls pass.
    // The filter lets the banner follow that host's resizes.
    if (!theView && host) {
        theView = makeBanner();
        theView->setParent(host);
        host->installEventFilter(this);
    }
    if (!theView) return;
    labelMessage->setText(message);
    // One line while it fits, wrapped at 365 points beyond that.
    const int textWidth = labelMessage->fontMetrics().horizontalAdvance(message) + 2;
    // The minimum keeps the wrapping label from breaking short text early: an advance of 200 gives
    // 202, and one of 900 is capped at 365.
    labelMessage->setMinimumWidth(std::min(textWidth, 365));
    btnCTA->setText(cta);
    place();
    QTimer::singleShot(revealDelayMs, this, &Announcer::revealBanner);
}

// Runs after the delay, when the banner may have gone with its host or the panels may have moved,
// so both are looked at afresh.
void Announcer::revealBanner() {
    if (!theView) return;
    place();
    theView->show();
    theView->raise();
    Telemetry::shared().event(QStringLiteral("announcer:show"), {{QStringLiteral("code"), code}});
}

void Announcer::keepClearOf(QWidget* panel) {
    if (!panel) return;
    // A panel is registered once; a second entry would only repeat its rectangle in place().
    for (const QPointer<QWidget>& p : clearOf)
        if (p == panel) return;
    clearOf.emplace_back(panel);
    panel->installEventFilter(this);
    place();
}

void Announcer::place() {
    if (!theView || !theView->parentWidget()) return;
    // The text may have changed since the last placement, so the size is brought up to date before
    // the geometry is worked out from it.
    theView->adjustSize();
    const QWidget* host = theView->parentWidget();
    const QSize size = theView->size();
    std::vector<QRect> taken;
    // Rectangles are in host coordinates; a panel outside the host's widget tree is mapped through
    // global ones. Hidden or destroyed panels take no room.
    for (const QPointer<QWidget>& p : clearOf)
        if (p && p->isVisible() && p != theView)
            taken.push_back(QRect(host->isAncestorOf(p) ? p->mapTo(host, QPoint(0, 0))
                                                        : host->mapFromGlobal(p->mapToGlobal(QPoint(0, 0))),
                                  p->size()));
    auto clear = [&](const QRect& r) {
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(r); });
    };
    // Centred at the top where that is free; else centred in the room left of the panels in its
    // way; else below every panel.
    QRect r(QPoint((host->width() - size.width()) / 2, topOffset), size);
    if (clear(r)) return theView->move(r.topLeft());
    // Only panels sharing rows with the banner narrow the room. If panelGap were 10, a panel
    // starting at 600 would leave 580, and a banner 400 wide would go to x = 10 + 90 = 100.
    int left = host->width();
    for (const QRect& t : taken)
        if (t.top() < r.bottom() && t.bottom() > r.top()) left = std::min(left, t.left());
    const int room = left - 2 * panelGap;
    if (room >= size.width()) {
        r.moveLeft(panelGap + (room - size.width()) / 2);
        if (clear(r)) return theView->move(r.topLeft());
    }
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a panel at y 0 and 50
    // high ends at row 49, so the banner starts at 50 + panelGap or lower.
    int below = topOffset;
    for (const QRect& t : taken)
        below = std::max(below, t.bottom() + 1 + panelGap);
    r.moveTopLeft(QPoint((host->width() - size.width()) / 2, below));
    theView->move(r.topLeft());
}

// Only watches: the event goes on to the base class in each case. The parent is left out of the
// panel search because its resize is handled first.
bool Announcer::eventFilter(QObject* watched, QEvent* event) {
    if (!theView) return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (watched == theView->parentWidget() && type == QEvent::Resize) place();
    const bool panelChanged =
        type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize;
    if (panelChanged && watched != theView->parentWidget())
        for (const QPointer<QWidget>& p : clearOf)
            if (p == watched) {
                place();
                break;
            }
    return QObject::eventFilter(watched, event);
}

// Returns the banner hidden and without a parent; showBanner() attaches it and replaces the sample
// texts. The label and buttons are children of the container and are deleted with it.
QWidget* Announcer::makeBanner() {
    auto* container = new QWidget();
    container->setObjectName(QStringLiteral("announcerBanner"));
    container->setAttribute(Qt::WA_StyledBackground, true);
    container->setStyleSheet(
        QStringLiteral("#announcerBanner { background: rgb(236, 54, 0); border-radius: 8px; }"));
    container->hide();

    labelMessage = new QLabel(QStringLiteral("The Message"), container);
    QFont font = labelMessage->font();
    font.setPointSizeF(15);
    font.setWeight(QFont::Medium);
    labelMessage->setFont(font);
    labelMessage->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    labelMessage->setWordWrap(true);
    labelMessage->setMaximumWidth(365);
    labelMessage->setContentsMargins(0, 11, 0, 11);
    labelMessage->setTextFormat(Qt::PlainText); // the server's text is shown, never interpreted

    btnCTA = new QPushButton(QStringLiteral("Call to Action"), container);
    btnCTA->setFlat(true);
    btnCTA->setFixedHeight(28);
    btnCTA->setMinimumWidth(20);
    btnCTA->setCursor(Qt::PointingHandCursor);
    btnCTA->setStyleSheet(QStringLiteral("QPushButton { border: 0; border-radius: 6px; background: rgba(0, "
                                         "0, 0, 38); color: white; padding: 0 10px; }"
                                         "QPushButton:hover { background: rgba(0, 0, 0, 38); }"
                                         "QPushButton:pressed { background: rgba(0, 0, 0, 64); }"));
    connect(btnCTA, &QPushButton::clicked, this, &Announcer::doCTA);

    btnClose = new QPushButton(QString(QChar(0x00D7)), container);
    btnClose->setFlat(true);
    btnClose->setFixedHeight(39);
    btnClose->setMinimumWidth(10);
    btnClose->setStyleSheet(QStringLiteral("QPushButton { border: 0; background: transparent; color: white; "
                                           "padding: 0 8px; font-size: 18px; }"));
    connect(btnClose, &QPushButton::clicked, this, &Announcer::doClose);

    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(15, 0, 4, 0);
    row->setSpacing(0);
    row->addWidget(labelMessage, 0, Qt::AlignTop);
    row->addSpacing(30);
    // The stretch takes up spare height, keeping the button at the top when the message wraps over
    // several lines.
    auto* ctaColumn = new QVBoxLayout();
    ctaColumn->setContentsMargins(0, 6, 0, 6);
    ctaColumn->addWidget(btnCTA, 0, Qt::AlignTop);
    ctaColumn->addStretch();
    row->addLayout(ctaColumn);
    row->addWidget(btnClose, 0, Qt::AlignTop);
    return container;
}

void Announcer::dismiss() {
    if (theView) theView->hide();
    // The value 1 under this key is what shouldShow() tests; a different code has its own key and
    // can still show.
    UserDefaults::standard().setInteger(dismissalKey(code), 1);
}

void Announcer::doCTA() {
    Telemetry::shared().event(QStringLiteral("announcer:action"), {{QStringLiteral("code"), code}});
    // Strict parsing makes a malformed link invalid instead of repairing it. The return then
    // leaves the banner up and undismissed, though the action event has been sent.
    const QUrl url(link, QUrl::StrictMode);
    if (link.isEmpty() || !url.isValid()) return;
    // An installed openURL takes the place of the desktop's handler.
    if (openURL)
        openURL(url);
    else
        QDesktopServices::openUrl(url);
    dismiss();
}

void Announcer::doClose() {
    Telemetry::shared().event(QStringLiteral("announcer:close"), {{QStringLiteral("code"), code}});
    dismiss();
}

} // namespace glimra
