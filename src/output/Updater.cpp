/*
 * Checks the service for a newer version and, after the user agrees, downloads its package.
 * checkVersion() sends the request and handleReply() writes version code, link and package address
 * to Settings; from then on canAutoupdate() and isUpdateAvailable() judge those stored values, not
 * the reply. suggestAutoupdate() asks for consent, autoupdate() starts the downloader, and the
 * downloader reports to progress(), which updates the notice and settles the outcome. User-facing
 * effects go largely through hooks, which may be empty and are tested before each call.
 */
#include "output/Updater.h"

#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "platform/FileManager.h"
#include "platform/HttpExchange.h"
#include "platform/ServiceUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace glimra {

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Keeps only scheme and authority of the service address and drops its path. The closing slash
// matters to canAutoupdate(), which uses the result as a prefix: it marks where the host and port
// end. Empty when no service address is configured.
QString siteAddress() {
    const auto base = ServiceUrl::base();
    if (!base) return {};
    return base->scheme() + QStringLiteral("://") + base->authority() + QLatin1Char('/');
}

// Accepts ASCII digits only, with one leading sign if allowSign is set. The pattern is checked
// first because toLongLong() alone is more lenient, for instance about surrounding spaces. A
// number beyond 64 bits gives nothing, as if it were not a number.
std::optional<qint64> wholeNumber(const QString& text, bool allowSign) {
    static const QRegularExpression signedNumber(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (!(allowSign ? signedNumber : number).match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

} // namespace

namespace {

// A plain pointer, not a function-local static, so that it can be deleted before the process ends
// and filled again by the next shared().
Updater* sharedUpdater = nullptr;

// Its timers and network objects must go while the application still exists.
void dropSharedUpdater() {
    delete sharedUpdater;
    sharedUpdater = nullptr;
}

} // namespace

Updater& Updater::shared() {
    if (!sharedUpdater) {
        // The static initialiser registers the clean-up once, even if the updater is dropped and
        // made again several times. Qt runs the routine while the application object is being
        // destroyed; if dropShared() came first, it deletes a null pointer, which does nothing.
        static const bool routine = (qAddPostRoutine(dropSharedUpdater), true);
        (void)routine;
        sharedUpdater = new Updater();
    }
    return *sharedUpdater;
}

void Updater::dropShared() {
    dropSharedUpdater();
}

// Only alert, confirm and packageReady get a default here. newVersionFound, loadAnnouncement and
// hideMainWindow stay empty until someone sets them.
Updater::Updater() : downloader(std::make_unique<FileDownloader>()) {
    runningVersion = QStringLiteral(GLIMRA_VERSION);
    if (runningVersion.isEmpty()) runningVersion = QStringLiteral("99.0.0");
    hooks.alert = [](const QString& title, const QString& message) { Notifier::alert(title, message); };
    hooks.confirm = [](const QString& title, const QString& message, std::function<void(bool)> answer) {
        Notifier::confirm(title, message, std::move(answer));
    };
    hooks.packageReady = [](const QString& path) {
        FileManager::revealFile(path);
        Notifier::shared().notify(QStringLiteral("New Version Downloaded"),
                                  QStringLiteral("Install ") + QFileInfo(path).fileName() +
                                      QStringLiteral(" with your package installer to update Glimra."));
    };
}

Updater::~Updater() = default;

double Updater::now() const {
    return clock ? clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Packs a version into one comparable number: "2.13.4" gives 2 * 10000 + 13 * 100 + 4 = 21304. A
// first part that is missing or not a number counts as 1, the other two as 0, so "1.2.3b" gives
// 10200 and an empty string 10000. Parts after the third are ignored. The order of versions holds
// while the second and third parts stay below 100.
int Updater::versionCode(const QString& version) {
    const QStringList numbers = version.split(QLatin1Char('.'));
    const auto number = [&](int i) {
        return i < numbers.size() ? wholeNumber(numbers[i], true) : std::nullopt;
    };
    // Huge numbers give the largest code instead of wrapping around.
    static constexpr qint64 bound = 1000000000000;
    const auto bounded = [](qint64 v) { return std::clamp<qint64>(v, -bound, bound); };
    const qint64 code = bounded(number(0).value_or(1)) * 10000 + bounded(number(1).value_or(0)) * 100 +
                        bounded(number(2).value_or(0));
    return int(std::clamp<qint64>(code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Random 35, uid "a-b" and counter 7 give "zUaBbL7". Base 36 yields lowercase letters here, and
// dashes in the uid become "B".
QString Updater::cacheBuster(int random, const QString& uid, qint64 localEventCounter) {
    return QString::number(random, 36) + QLatin1Char('U') +
           QString(uid).replace(QLatin1Char('-'), QLatin1Char('B')) + QLatin1Char('L') +
           QString::number(localEventCounter);
}

QString Updater::userAgent() {
    return QStringLiteral("Glimra ") + QString::number(Telemetry::shared().vc) + QStringLiteral(" Linux ") +
           Telemetry::osVersion() + QLatin1Char(' ') + QLocale::system().name();
}

// The period is tested here and again in checkVersion(), because several checks may be waiting at
// once: the first to fire moves lastVersionCheck and the others then return. The timer is tied to
// this object, so it does not fire after the updater is deleted.
void Updater::scheduleVersionCheck() {
    if (now() - lastVersionCheck <= vercheckPeriod) return;
    QTimer::singleShot(scheduleDelayMs, this, &Updater::checkVersion);
}

void Updater::checkVersion() {
    // The period is in seconds, like now(); its initial 259200 is three days. As lastVersionCheck
    // starts at 0, the first check is due unless that field was set beforehand.
    if (now() - lastVersionCheck < vercheckPeriod) return;
    // Set before sending: a failed request is not repeated within the period.
    lastVersionCheck = now();
    console(QStringLiteral("CHECK NEW VERSION"));
    std::optional<QUrl> url = ServiceUrl::endpoint(QStringLiteral("/api/version.json"));
    if (!url) {
        // Nobody to ask. Said once, not five minutes after every start: the user never asked.
        UserDefaults& defaults = UserDefaults::standard();
        // The flag lives in UserDefaults, not in this object, so the warning is not repeated by a
        // later Updater that reads the same defaults.
        if (!defaults.boolean(QLatin1String(noServiceToldKey))) {
            defaults.setBool(QLatin1String(noServiceToldKey), true);
            Notifier::shared().warn(QStringLiteral("Can't check for new versions"),
                                    QStringLiteral("This Glimra build has no service address configured."));
        }
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("anticache"),
                       cacheBuster(int(QRandomGenerator::global()->bounded(1, 1600001)),
                                   Settings::shared().uid(), Settings::shared().localEventCounter()));
    url->setQuery(query);
    HttpExchange::Request request;
    request.url = *url;
    request.headers = {{"User-Agent", userAgent().toUtf8()}};
    request.maxBodyBytes = maxReplyBytes;
    request.idleTimeoutMs = 60000;
    request.deadlineMs = versionDeadlineMs;
    // The answer counts only from the service itself: a redirect to another host is refused.
    request.followSameOrigin = true;
    // A connection of its own per check: nothing is kept between checks.
    const QPointer<Updater> self(this);
    HttpExchange::start(request, [this, self](const HttpExchange::Reply& reply) {
        if (!self) return;
        // A body that arrives is read whatever the status.
        std::optional<QByteArray> bytes;
        // Status 0 without an overflow leaves bytes empty, and handleReply() then returns
        // silently: being offline is not reported as an error. An overflowing reply is reported
        // below and not parsed, since its body may be cut short.
        if (reply.status != 0 && !reply.overflowed) bytes = reply.body;
        if (reply.overflowed) {
            Telemetry::shared().oops(QStringLiteral("checkVersion()"),
                                     reply.status == 0 ? reply.error
                                                       : QStringLiteral("Version data too large"));
            return;
        }
        handleReply(bytes);
    });
}

// Version data is stored only when both "latestVersion" and "link" are present. The announcement
// hook runs for every reply that is a JSON object, with or without version data, and after the
// settings have been updated.
void Updater::handleReply(const std::optional<QByteArray>& bytes) {
    if (!bytes) return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Telemetry::shared().oops(QStringLiteral("checkVersion()"), QStringLiteral("Can't read version data"));
        return;
    }
    // Only text values count; anything else in the reply is as good as absent. So is a text
    // too long for an address or a banner: it would be stored in the settings file.
    QMap<QString, QString> reply;
    const QJsonObject object = document.object();
    // A number such as {"latestVersion": 2} is dropped here, so the reply then counts as having no
    // version.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString() && it.value().toString().size() <= maxValueChars)
            reply.insert(it.key(), it.value().toString());
    const QString latest = QStringLiteral("latestVersion");
    const QString link = QStringLiteral("link");
    if (reply.contains(latest) && reply.contains(link)) {
        Settings& settings = Settings::shared();
        settings.setLatestVersionCode(versionCode(reply.value(latest)));
        settings.setLatestVersionURL(reply.value(link));
        // A reply without "package" stores an empty address. That replaces the one from an earlier
        // reply, and canAutoupdate() turns false.
        settings.setLatestVersionPackageUrl(reply.value(QStringLiteral("package")));
        console(Str::clipped(QStringLiteral("Received info: ") +
                                 QString::number(settings.latestVersionCode()) + QLatin1Char(' ') +
                                 settings.latestVersionURL() + QLatin1Char(' ') +
                                 settings.latestVersionPackageUrl(),
                             Telemetry::maxTextChars));
        // isUpdateAvailable() reads the code and the package address back from Settings, so this
        // test has to follow the setters above.
        if (isUpdateAvailable() && hooks.newVersionFound) hooks.newVersionFound(reply.value(latest));
    }
    if (hooks.loadAnnouncement) hooks.loadAnnouncement(reply);
}

bool Updater::canAutoupdate() {
    const QString package = Settings::shared().latestVersionPackageUrl();
    // Also covers the empty address left when no package was announced.
    if (package.size() < 11) return false;
    const QString site = siteAddress();
    // The site's scheme, host and port up to the "/" after them: "https://site.evil/" or
    // "https://site@evil/" never pass.
    return !site.isEmpty() && package.startsWith(site) && QUrl(package, QUrl::StrictMode).isValid();
}

// The comparison is strict, so the running version itself is not offered. An unknown version runs
// as "99.0.0", code 990000, and only a higher code would count as newer.
bool Updater::isUpdateAvailable() {
    return canAutoupdate() && versionCode(runningVersion) < Settings::shared().latestVersionCode();
}

// Shared by both entry points for the case that canAutoupdate() is false; the name of the caller
// goes into the log entry.
void Updater::problemOccurred(const QString& function) {
    Telemetry::shared().oops(function, QStringLiteral(".canAutoupdate() = false, package url = ") +
                                           Settings::shared().latestVersionPackageUrl());
    if (hooks.alert)
        hooks.alert(QStringLiteral("Problem Occurred"),
                    QStringLiteral("Try again later, or go to ") + siteAddress() +
                        QStringLiteral(" and install the new version manually."));
}

void Updater::suggestAutoupdate(const QString& method) {
    if (!canAutoupdate()) {
        problemOccurred(QStringLiteral("suggestAutoupdate(method:)"));
        return;
    }
    if (!hooks.confirm) return;
    hooks.confirm(QStringLiteral("Update the app?"),
                  QStringLiteral("Glimra will download the new version and show it in Files for you to "
                                 "install. Make sure to save your current screenshot first."),
                  [this, method](bool ok) {
                      const EventRecord data{
                          {QStringLiteral("latestVersion"), Settings::shared().latestVersionCode()},
                          {QStringLiteral("method"), method}};
                      if (ok) {
                          autoupdate();
                          Telemetry::shared().event(QStringLiteral("autoupdate:confirmed"), data);
                      } else {
                          Telemetry::shared().event(QStringLiteral("autoupdate:rejected"), data);
                      }
                  });
}

// True means that the download was started, not that it succeeded; the result comes later through
// progress().
bool Updater::autoupdate() {
    if (!canAutoupdate()) {
        problemOccurred(QStringLiteral("autoupdate()"));
        return false;
    }
    if (hooks.hideMainWindow) hooks.hideMainWindow();
    Notifier& notifier = Notifier::shared();
    // Cancelling only asks the downloader to stop. The notice and the log entry are dealt with in
    // progress(), which recognises a cancelled download by its error text.
    notifier.notificationAction = [this] { downloader->cancel(); };
    notifier.showCustomNotification(QStringLiteral("Downloading New Version"), QStringLiteral("Sit tight"),
                                    std::nullopt, QStringLiteral("Cancel"), false, 0);
    downloader->downloadFile(Settings::shared().latestVersionPackageUrl(),
                             [this](int percentage, std::optional<QString> path,
                                    std::optional<QString> error) { progress(percentage, path, error); });
    return true;
}

QString Updater::progressText(qint64 expectedBytes, int percentage) {
    // Tenths are cut, not rounded: 1000000 bytes is "0.9".
    const double mb = double((expectedBytes * 10) / 1048576) / 10.0;
    QString size = QString::number(mb, 'f', QLocale::FloatingPointShortest);
    if (!size.contains(QLatin1Char('.'))) size += QStringLiteral(".0");
    return QStringLiteral("Total size: ") + size + QStringLiteral("mb, progress: ") +
           QString::number(percentage) + QLatin1Char('%');
}

// Serves as both ticker and final report. Neither path nor error means the download is still
// going, a path alone means it is complete, and any error counts as an ending without a package,
// even if a path comes with it.
void Updater::progress(int percentage, const std::optional<QString>& path,
                       const std::optional<QString>& error) {
    Notifier& notifier = Notifier::shared();
    const int latest = Settings::shared().latestVersionCode();
    const double timer = timerValue(QStringLiteral("FileDownloader.downloadFile()"));
    if (!path && !error) {
        // The message label may be gone by the time a tick arrives, so it is tested before its
        // text is replaced.
        if (notifier.customMessage)
            notifier.customMessage->setText(progressText(downloader->size, percentage));
        notifier.keepShown();
        return;
    }
    // From here on the download is over, so the progress notice goes away before a package or an
    // alert is shown.
    notifier.hideNow();
    if (path && !error) {
        Telemetry::shared().event(
            QStringLiteral("autoupdate:downloaded"),
            {{QStringLiteral("latestVersion"), latest}, {QStringLiteral("timer"), timer}});
        Telemetry::shared().storeQueue();
        console(QStringLiteral("download complete: ") + *path);
        if (hooks.packageReady) hooks.packageReady(*path);
        return;
    }
    // The two returns above leave only calls with an error, so the fallback to an empty string
    // does not come into play.
    const QString text = error.value_or(QString());
    // The match is on the whole text. If the downloader's wording and cancelledText drift apart, a
    // cancelled download is logged as failed and raises the alert below.
    if (text == QLatin1String(cancelledText)) {
        Telemetry::shared().event(QStringLiteral("autoupdate:canceled"),
                                  {{QStringLiteral("latestVersion"), latest},
                                   {QStringLiteral("progress"), downloader->percentage},
                                   {QStringLiteral("timer"), timer}});
        return;
    }
    Telemetry::shared().event(QStringLiteral("autoupdate:failed"),
                              {{QStringLiteral("latestVersion"), latest},
                               {QStringLiteral("progress"), downloader->percentage},
                               {QStringLiteral("timer"), timer},
                               {QStringLiteral("error"), text}});
    Telemetry::shared().oops(QStringLiteral("autoupdate()"), text);
    if (hooks.alert)
        hooks.alert(QStringLiteral("Unable to update Glimra"),
                    text + QStringLiteral(". Try again, or download and update the app manually"));
}

} // namespace glimra
