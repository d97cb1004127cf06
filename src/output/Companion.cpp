/*
 * Writes the final image, encoded with a size limit in mind, into the shared folder, opens a URL
 * that names it to the companion, and acts on the commands that come back. dorvImage notes the
 * time in pendingSince once the URL is opened; a "ready" counts only while that time is set and
 * recent, and an accepted "ready" or a "fail" clears it. Both directions use the same key and the
 * same form, a time, a colon and a text. A change of upload mode is put to the user first, unless
 * the mode already fits the request.
 */
#include "output/Companion.h"

#include "core/Crypti.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "output/Exporter.h"
#include "output/FileNameTemplate.h"
#include "output/ImageSaver.h"
#include "output/OutputRoad.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace glimra {

namespace {

const QString dorvFn = QStringLiteral("dorvImage(callback:)");

} // namespace

Companion::Companion(OutputHub& hub, OutputRoad& road) : hub(hub), road(road) {}

double Companion::now() const {
    return clock ? clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString Companion::percentEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        // A plain char may be negative, and b >> 4 would then index outside `hex`. The bytes C3 A9
        // of "é" become "%C3%A9", and "-" becomes "%2D".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

QString Companion::payload(double now, const QString& fileName) {
    // The 'f' format keeps exponents out, and the text has a decimal point even for whole seconds:
    // 1700000000 gives "1700000000.0:name", while 1700000000.5 stays as it is.
    QString seconds = QString::number(now, 'f', QLocale::FloatingPointShortest);
    if (!seconds.contains(QLatin1Char('.'))) seconds += QStringLiteral(".0");
    return seconds + QLatin1Char(':') + fileName;
}

QString Companion::handoffURL(const QString& sealedPayload) {
    return QStringLiteral("dorv://upload=") + percentEncode(sealedPayload);
}

QString Companion::readyAddress(const std::optional<QString>& value, const QString& key, double now) {
    if (!value || value->isEmpty()) return {};
    // A value that can't be decrypted becomes empty text. That doesn't parse as a time, so `sent`
    // falls to 0 and the age check below turns it away like an old answer.
    const QString opened = Crypti::decrypt(*value, key).value_or(QString());
    // Only the first colon separates, so an address keeps its own: "5.0:x:y" gives the time "5.0"
    // and the address "x:y".
    const qsizetype colon = opened.indexOf(QLatin1Char(':'));
    const QString time = colon < 0 ? opened : opened.left(colon);
    const QString address = colon < 0 ? QString() : opened.mid(colon + 1);
    bool ok = false;
    double sent = QLocale::c().toDouble(time, &ok);
    if (!ok) sent = 0;
    // With `sent` at 1000, the address is returned at 1029.9 and dropped at 1030.
    if (now - sent >= readyMaxAge) return {};
    return address;
}

void Companion::dorvImage() {
    const std::optional<QImage> image = road.compileImage();
    if (!image) {
        Telemetry::shared().oops(dorvFn, QStringLiteral("No image to save"));
        return;
    }
    const Exporter::LimitedData encoded = Exporter::getImgDataBelow(*image, limitMB, hub.dpr());
    if (!encoded.data) {
        Telemetry::shared().oops(dorvFn, QStringLiteral("Can't get image data"));
        return;
    }
    const std::optional<QString> folder = hub.companionFolder();
    if (!folder) return;
    // Removes entries older than a day before the new file goes in, so the shared folder doesn't
    // keep growing.
    Exporter::cleanupTempFolder(*folder);

    // One reading of the clock serves the fallback date of the name, the payload and pendingSince,
    // so the three agree.
    const double moment = now();
    const QDateTime date =
        hub.screenshotDate().value_or(QDateTime::fromMSecsSinceEpoch(qint64(moment * 1000)));
    const QString base = FileNameTemplate::fileName(QStringLiteral("SCR-%Y%m%d-%T"), date,
                                                    hub.metadata().value(QStringLiteral("app")));
    // Written whole or not at all, with the screen-capture mark; the same name replaces an
    // earlier hand-off of the same half second.
    const ImageSaver::Result written =
        ImageSaver::writeToFolder(*encoded.data, *folder, base, encoded.extension, true, true);
    QString fileName = base + encoded.extension;
    if (!written.path)
        Telemetry::shared().oops(dorvFn, written.error);
    else
        fileName = QFileInfo(*written.path).fileName();

    const QString sealed =
        Crypti::encrypt(payload(moment, fileName), Settings::shared().handoffKey()).value_or(QString());
    const QString url = handoffURL(sealed);
    static const QRegularExpression valid(QStringLiteral("^dorv://upload=[A-Za-z0-9%]*$"));
    if (!valid.match(url).hasMatch()) {
        Telemetry::shared().oops(dorvFn, QStringLiteral("Failed to construct URL"));
        return;
    }
    // If the URL can't be opened, pendingSince keeps its value, and an earlier hand-off can still
    // get its answer.
    if (hub.openCompanionURL(url)) pendingSince = moment;
}

void Companion::handleCompanionCommand(const QString& command, const std::optional<QString>& value) {
    Settings& settings = Settings::shared();
    if (command == QLatin1String("dorv/connect")) {
        // Captures `this`, and a copy goes into the confirmation callback, so this object must
        // still exist when the user answers. The mode is stored before the companion is told of
        // it.
        const auto connect = [this] {
            Settings::shared().setUploadMode(QStringLiteral("dorv"));
            hub.openCompanionURL(QStringLiteral("dorv://glimra/connected"));
        };
        // With the mode already set there is nothing to ask: the companion just gets its reply
        // again.
        if (settings.uploadMode() == QLatin1String("dorv")) {
            connect();
            return;
        }
        // Any program can open this URL: the user says whether uploads go to the companion.
        hub.confirm(QStringLiteral("Upload with Marquill?"),
                    QStringLiteral("Marquill asks to take over Glimra's uploads: they will go to the "
                                   "storage you set up in Marquill.\n\nChoose Ok only if you started "
                                   "this in Marquill yourself."),
                    [connect](bool ok) {
                        if (ok) connect();
                    });
    } else if (command == QLatin1String("dorv/disconnect")) {
        const auto disconnect = [this] {
            Settings::shared().setUploadMode(QStringLiteral("cloud"));
            hub.openCompanionURL(QStringLiteral("dorv://glimra/disconnected"));
        };
        // Here the question is needed only when the companion has the uploads now; in another mode
        // the request is carried out at once.
        if (settings.uploadMode() != QLatin1String("dorv")) {
            disconnect();
            return;
        }
        // Like connecting: any program can open this URL, so the user says whether uploads leave
        // the companion.
        hub.confirm(QStringLiteral("Stop uploading with Marquill?"),
                    QStringLiteral("Something asks to take Glimra's uploads away from Marquill: they will "
                                   "go to Glimra's own upload service again.\n\nChoose Ok only if you "
                                   "started this in Marquill yourself."),
                    [disconnect](bool ok) {
                        if (ok) disconnect();
                    });
    } else if (command == QLatin1String("dorv/pong")) {
        // Only stops the named stopwatch; neither the mode nor a waiting upload changes.
        timerEnd(QStringLiteral("MarquillPing"));
    } else if (command == QLatin1String("dorv/ready")) {
        // The one answer that shows a link to follow: it counts only while links are allowed
        // and an upload waits for it.
        if (!settings.allowDeeplinks()) {
            std::fprintf(stderr, "NOTE: companion \"ready\" ignored: links are switched off\n");
            return;
        }
        // A hand-off at 1000 can be answered up to just before 1600. An answer that is ignored
        // here doesn't clear pendingSince.
        const bool pending = pendingSince && now() - *pendingSince < pendingMaxAge;
        if (!pending) {
            std::fprintf(stderr, "NOTE: companion \"ready\" with no upload waiting, ignored\n");
            return;
        }
        // Cleared before the value is opened, so one hand-off accepts a single "ready", even if
        // its address turns out to be unusable.
        pendingSince.reset();
        const QString address = readyAddress(value, settings.handoffKey(), now());
        // Only a web address gets the button: the companion's answer is outside input.
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // An empty address makes an invalid URL. As with another scheme or a missing host, the
        // success is still announced, but without the button.
        const bool web = url.isValid() && !url.host().isEmpty() &&
                         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        const QString title = QStringLiteral("Upload Succeeded");
        const QString message = QStringLiteral("The image uploaded to your custom storage");
        if (web)
            hub.notify(title, message, QStringLiteral("Open"), [this, url] { hub.openURL(url); });
        else
            hub.notify(title, message, QString(), {});
    } else if (command == QLatin1String("dorv/fail")) {
        // A "ready" that comes after this finds no upload waiting and is ignored.
        pendingSince.reset();
        hub.warn(QStringLiteral("Upload Failed!"),
                 QStringLiteral("For better or worse, we failed to put the file in your storage"));
    } else if (command == QLatin1String("dorv/off")) {
        hub.warn(QStringLiteral("Upload Integration is Off"),
                 QStringLiteral("Enable Glimra integration in Marquill"));
    }
}

} // namespace glimra
