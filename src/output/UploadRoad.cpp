/*
 * Uploads the current screenshot and opens the user's gallery. uploadImage() makes sure there is
 * an image and a token, then upload() encodes the image, posts it as a multipart form and has
 * readReply() turn the answer into an address or an error. The result returns over the main queue
 * to uploaded(), which copies the address or shows the failure. The token in Settings ties the
 * calls together: uploadImage() asks for it, uploaded() clears it when the server objects to it,
 * and gotoUploads() needs it to build the gallery address.
 */
#include "output/UploadRoad.h"

#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "output/Companion.h"
#include "output/Exporter.h"
#include "output/FileNameTemplate.h"
#include "output/Networker.h"
#include "output/OutputRoad.h"
#include "platform/DispatchQueue.h"
#include "platform/ServiceUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>
#include <limits>

namespace glimra {

namespace {

const QString uploadFn = QStringLiteral("uploadImage(token:callback:)");

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// A base-36 number of a 64-bit signed integer (digits, letters of either case, one leading
// sign); nothing for any other text.
std::optional<qint64> base36(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // An empty text and a lone sign both end up here: there is no digit to read.
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches one further than the positive side.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'z')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z')
            digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Tests for overflow before it can happen, since signed overflow is undefined. After
        // -256204778801521550 a digit of 8 still fits and reaches the lowest value exactly; a
        // digit of 9 is refused.
        if (value < (lowest + digit) / 36) return std::nullopt;
        // "z1" goes from 0 to -35, then to -35 * 36 - 1 = -1261, and is returned as 1261.
        value = value * 36 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits, so it is valid only with a minus
    // sign.
    if (value == lowest) return std::nullopt;
    return -value;
}

} // namespace

UploadRoad::UploadRoad(OutputHub& hub, OutputRoad& road, Companion& companion)
    : hub(hub), road(road), companion(companion) {}

// "SUCCESS" is looked for before "ERR", so a reply with both words is read as a success and must
// then yield a usable web address.
UploadRoad::Reply UploadRoad::readReply(const QByteArray& body) {
    QString text = QString::fromUtf8(body);
    // Bytes that are not valid UTF-8 do not survive the round trip. The text is emptied then, and
    // the reply ends in the general failure at the bottom.
    if (text.toUtf8() != body) text.clear();
    Reply reply;
    if (text.contains(QLatin1String("SUCCESS"))) {
        // The address goes to the clipboard and into a notice: only the address, on its line,
        // is taken; a reply that has none is no success, whatever else it says.
        static const QRegularExpression success(QStringLiteral("SUCCESS\\: (.+(png|jpeg|jpg))"),
                                                QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression line(QStringLiteral("SUCCESS\\: *([^\\s]+)"));
        // The first pattern takes the line up to its last png, jpeg or jpg, so words after the
        // extension are left off. The second serves addresses without such an extension and stops
        // at the first white space.
        QRegularExpressionMatch m = success.match(text);
        if (!m.hasMatch()) m = line.match(text);
        const QString address = m.hasMatch() ? m.captured(1).trimmed() : QString();
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        const bool web = url.isValid() && !url.host().isEmpty() &&
                         (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
        if (web && address.size() <= maxAddressChars &&
            !address.contains(QRegularExpression(QStringLiteral("\\s"))))
            reply.address = address;
        else
            reply.error = QStringLiteral("Screenshot upload failed");
    } else if (text.contains(QLatin1String("ERR"))) {
        // The server's own words reach an alert and the log: only their start.
        reply.error = Str::clipped(text.remove(QStringLiteral("ERR:")).trimmed(), Telemetry::maxTextChars);
    } else {
        reply.error = QStringLiteral("Screenshot upload failed");
    }
    return reply;
}

// A custom "uploadEndpoint" wins and is returned as it stands. Otherwise the result is the
// service's own endpoint, or an empty string when none is configured. isDefault may be null;
// upload() uses it to decide which fields to send.
QString UploadRoad::uploadAddress(bool* isDefault) {
    const std::optional<QString> custom = UserDefaults::standard().string(QStringLiteral("uploadEndpoint"));
    if (isDefault) *isDefault = !custom;
    if (custom) return *custom;
    const auto endpoint = ServiceUrl::endpoint(QStringLiteral("/api/upload.php"));
    return endpoint ? endpoint->toString(QUrl::FullyEncoded) : QString();
}

// Reads the random number's base-36 digits and the first five token characters as one base-36
// number: 10 and "00001xyz" give "a00001", which is 10 * 60466176 + 1 = 604661761. A character
// that is not a letter or digit makes the tag "0".
QString UploadRoad::galleryTag(int random, const QString& token) {
    const QString text = QString::number(random, 36) + token.left(5);
    const std::optional<qint64> value = base36(text);
    return value ? QString::number(*value) : QStringLiteral("0");
}

// The same time string goes into the first part and into the hash, so the two agree. The parts are
// joined by dots: time, tag, then the hash in hex.
QString UploadRoad::galleryCode(const QString& token, qint64 seconds, int random) {
    const QString t = QString::number(seconds);
    const QByteArray digest = Str::sha256((t + token + Settings::shared().gallerySalt()).toUtf8());
    return t + QLatin1Char('.') + galleryTag(random, token) + QLatin1Char('.') + Str::hexString(digest);
}

std::optional<QUrl> UploadRoad::galleryURL(const QString& token, qint64 seconds, int random) {
    std::optional<QUrl> url = ServiceUrl::endpoint(QStringLiteral("/gallery.html"));
    if (!url) return std::nullopt;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), galleryCode(token, seconds, random));
    url->setQuery(query);
    if (!url->isValid()) return std::nullopt;
    return url;
}

// True means that the gallery address could be built; what open returns is not passed on. Without
// a token there is no gallery to show, and the call ends before anything is opened.
bool UploadRoad::gotoUploads(const QString& method, const std::function<bool(const QUrl&)>& open) {
    const QString token = Settings::shared().token();
    if (token.isEmpty()) {
        Telemetry::shared().oops(QStringLiteral("gotoUploads(method:)"),
                                 QStringLiteral("User without token executed goToUploads()"));
        return false;
    }
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    // The upper bound is exclusive, so the value is 1 to 34 and takes a single base-36 digit in
    // galleryTag().
    const int random = int(QRandomGenerator::global()->bounded(1, 35));
    Telemetry::shared().event(QStringLiteral("goto:uploads"), {{QStringLiteral("method"), method}});
    const std::optional<QUrl> url = galleryURL(token, seconds, random);
    if (!url) return false;
    if (open) open(*url);
    return true;
}

void UploadRoad::uploadImage() {
    if (hub.imageSize().isEmpty()) {
        console(QStringLiteral("NOTE: No image to upload"));
        return;
    }
    Settings& settings = Settings::shared();
    // This mode hands the image to the companion and returns before the token check, so it works
    // without a token.
    if (settings.uploadMode() == QLatin1String("dorv")) {
        companion.dorvImage();
        hub.hideMainWindow();
        return;
    }
    if (settings.token().isEmpty()) {
        const auto help = ServiceUrl::endpoint(QStringLiteral("/kb/upload"));
        const QString answer = hub.promptText(
            QStringLiteral("Provide a Token"),
            QStringLiteral("You need a token to be able to upload image to the server. To get one, visit: ") +
                QStringLiteral("\n\n ") + (help ? help->toString() : QString()),
            QString());
        if (!answer.isEmpty()) {
            settings.setToken(answer.trimmed());
            hub.setUploadsItemVisible(!settings.token().isEmpty());
        }
    }
    // Read again after the prompt, because the answer is trimmed: one made of spaces alone is not
    // empty but leaves no token.
    const QString token = settings.token();
    if (token.isEmpty()) {
        hub.warn(QStringLiteral("Upload Failed"), QStringLiteral("Can't upload file without a token"));
        return;
    }
    hub.hideMainWindow();
    // uploaded() reads this timer under the same name, so the two strings must stay equal.
    timerStart(QStringLiteral("uploadImage"));
    // The callback holds a plain this, so the UploadRoad has to outlive the request.
    upload(token, [this](const QString& address, const QString& error) { uploaded(address, error); });
}

void UploadRoad::upload(const QString& token, Callback callback) {
    const std::optional<QImage> image = road.compileImage();
    if (!image) {
        Telemetry::shared().oops(uploadFn, QStringLiteral("No image to save"));
        return;
    }
    const Exporter::LimitedData encoded = Exporter::getImgDataBelow(*image, limitMB, hub.dpr());
    if (!encoded.data) {
        Telemetry::shared().oops(uploadFn, QStringLiteral("Can't get image data"));
        callback(QString(), QStringLiteral("Can't save the image"));
        return;
    }
    // The limit was already given to the encoder, but the size it reports is checked again, so an
    // image still above the limit is not sent.
    if (encoded.sizeMB > limitMB) {
        callback(QString(), QStringLiteral("Image is too large"));
        return;
    }
    // The file is named after the moment of capture if that is known, otherwise after the current
    // time.
    const QDateTime date = hub.screenshotDate().value_or(QDateTime::currentDateTime());
    const QString name = FileNameTemplate::fileName(QStringLiteral("SCR-%Y%m%d-%T"), date,
                                                    hub.metadata().value(QStringLiteral("app"))) +
                         encoded.extension;
    bool toDefault = true;
    const QString address = uploadAddress(&toDefault);
    QByteArray body =
        Networker::appendFilePart(QStringLiteral("file"), name, QStringLiteral("image/png"), *encoded.data);
    body += Networker::appendFieldPart(QStringLiteral("token"), token);
    // The installation id and version code go only to the product's own service; a custom endpoint
    // receives just the file and the token.
    if (toDefault) {
        body += Networker::appendFieldPart(QStringLiteral("uid"), Telemetry::shared().uid());
        body += Networker::appendFieldPart(QStringLiteral("vc"), QString::number(Telemetry::shared().vc));
    }
    Networker::postMultipart(
        address, body,
        [callback = std::move(callback)](std::optional<QByteArray> data, std::optional<QString> error) {
            Reply reply;
            if (!data) {
                Telemetry::shared().oops(uploadFn,
                                         QStringLiteral("File upload error: ") + error.value_or(QString()));
                reply.error = QStringLiteral("Upload Failed");
            } else {
                reply = readReply(*data);
                if (!reply.error.isEmpty())
                    Telemetry::shared().oops(uploadFn, QStringLiteral("Problem uploading file: ") +
                                                           QString::fromUtf8(*data));
            }
            // Delivered through the main queue because the callback ends in uploaded(), which
            // touches the clipboard, alerts and settings. The callback and the reply are copied,
            // as this handler is finished by then.
            DispatchQueue::main().async([callback, reply] { callback(reply.address, reply.error); });
        });
}

void UploadRoad::uploaded(const QString& address, const QString& error) {
    const QString failed = QStringLiteral("Upload Failed");
    Settings& settings = Settings::shared();
    // An error that mentions "token", in lower case, is taken as a refusal of the token. Clearing
    // it makes the next uploadImage() ask for a new one, and the uploads item is hidden because
    // gotoUploads() cannot work without it.
    if (!error.isEmpty() && error.contains(QLatin1String("token"))) {
        settings.setToken(QString());
        hub.setUploadsItemVisible(false);
        hub.alert(failed, QStringLiteral("Invalid Token"));
    } else if (!error.isEmpty()) {
        hub.alert(failed, error);
        console(QStringLiteral("NOTE: Unknown Network Error ") +
                Str::clipped(error, Telemetry::maxTextChars));
    } else {
        Telemetry::shared().event(QStringLiteral("uploadImage"),
                                  {{QStringLiteral("objectsCount"), hub.objectsCount()},
                                   {QStringLiteral("objects"), hub.typesSummary()},
                                   {QStringLiteral("timer"), timerString(QStringLiteral("uploadImage"))}});
        hub.copyText(address);
        hub.notify(QStringLiteral("URL copied to the clipboard"), address, QStringLiteral("Manage"), [this] {
            Telemetry::shared().setPreset(QStringLiteral("goto:uploads"),
                                          {{QStringLiteral("method"), QStringLiteral("notificationClick")}});
            // The token is read afresh when the notice is clicked, so if it has been cleared since
            // the upload, gotoUploads() opens nothing.
            gotoUploads(QStringLiteral("notification"), [this](const QUrl& url) { return hub.openURL(url); });
        });
    }
    // Runs last and for success and failure alike, after the clipboard, the notices and the token
    // have been dealt with.
    if (uploadFinished) uploadFinished(address, error);
}

} // namespace glimra
