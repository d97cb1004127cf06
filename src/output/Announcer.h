#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace glimra {

// The server's one announcement (fields "psa_*" of the version reply): due between its two
// dates once the user has used Glimra enough, shown as a banner at the top of the editor
// until the user acts on it or closes it, then never again.
class Announcer : public QObject {
    Q_OBJECT
public:
    Announcer();
    ~Announcer() override;

    void load(const QMap<QString, QString>& reply);
    bool isWithinDates() const;
    bool shouldShow() const;
    void showBanner(QWidget* host);
    // Panels of the host the banner must not cover (the editor's option bar and info panels):
    // it moves aside, or below them where the window is too narrow, as they come and go.
    void keepClearOf(QWidget* panel);

    void doCTA();
    void doClose();

    QString code;
    QString firstDate = QStringLiteral("2099-01-01");
    QString lastDate = QStringLiteral("2099-01-01");
    qint64 minLec = 0;
    QString message;
    QString cta;
    QString link;
    QPointer<QWidget> theView;
    QPointer<QLabel> labelMessage;
    QPointer<QPushButton> btnCTA;
    QPointer<QPushButton> btnClose;

    static constexpr int revealDelayMs = 400;
    static constexpr int topOffset = 20;
    static constexpr int panelGap = 8;

    // The current time; tests install their own.
    std::function<QDateTime()> clock;
    // Opens the link in the browser; tests replace it.
    std::function<bool(const QUrl& url)> openURL;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeBanner();
    void revealBanner();
    void place();
    void dismiss();
    QDateTime now() const;
    std::vector<QPointer<QWidget>> clearOf;
};

} // namespace glimra
