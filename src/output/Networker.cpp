#include "output/Networker.h"

#include "core/Json.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpExchange.h"
#include "platform/ServiceUrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <limits>

namespace glimra {

namespace {

const QString jsonPathFn = QStringLiteral("jsonPath(data:path:)");

QByteArray boundaryLine() {
    return "--" + Networker::boundary().toUtf8() + "\r\n";
}

// Names travel inside a quoted header: a quote or a line break would end it early and let
// the rest be read as headers of their own.
QByteArray headerSafe(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return out.toUtf8();
}

QString rendering(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isString()) return value.toString();
    if (value.isNull()) return QStringLiteral("null");
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// Sends on the main thread, where the network objects live, and answers there. Each request
// has a connection of its own: no cookies, cache or connections are kept between requests.
void send(HttpExchange::Request request, Networker::Callback callback, const QString& errorPrefix) {
    DispatchQueue::main().async([request = std::move(request), callback = std::move(callback), errorPrefix] {
        HttpExchange::start(request, [callback, errorPrefix](const HttpExchange::Reply& reply) {
            // Any answer of the server counts as a reply, whatever its status; only a request
            // that got no answer is an error.
            std::optional<QByteArray> data;
            std::optional<QString> error;
            if (reply.overflowed && reply.status == 0)
                error = errorPrefix + reply.error; // the headers never ended
            else if (reply.overflowed)
                error = errorPrefix + QStringLiteral("The reply is too large");
            else if (reply.status != 0)
                data = reply.body;
            else if (!reply.error.isEmpty())
                error = errorPrefix + reply.error;
            else
                error = QStringLiteral("Unknown Error");
            callback(std::move(data), std::move(error));
        });
    });
}

HttpExchange::Request post(const QString& url, QByteArray body, int idleMs, int deadlineMs) {
    HttpExchange::Request request;
    request.method = "POST";
    request.url = QUrl(url, QUrl::StrictMode);
    request.body = std::move(body);
    request.maxBodyBytes = Networker::maxReplyBytes;
    request.idleTimeoutMs = idleMs;
    request.deadlineMs = deadlineMs;
    // A redirect would carry the token to an address nobody checked: it is the answer itself.
    request.followSameOrigin = false;
    return request;
}

} // namespace

const QString& Networker::boundary() {
    static const QString value = [] {
        QRandomGenerator* random = QRandomGenerator::global();
        return QStringLiteral("----iOSURLSessionBoundary.%1%2")
            .arg(random->generate(), 8, 16, QLatin1Char('0'))
            .arg(random->generate(), 8, 16, QLatin1Char('0'));
    }();
    return value;
}

QByteArray Networker::appendFilePart(const QString& name, const QString& fileName, const QString& contentType,
                                     const QByteArray& bytes) {
    QByteArray part = boundaryLine();
    part += "Content-Disposition: form-data; name=\"" + headerSafe(name) + "\"; filename=\"" +
            headerSafe(fileName) + "\"\r\n";
    part += "Content-Type: " + headerSafe(contentType) + "\r\n";
    part += "\r\n";
    part += bytes;
    part += "\r\n";
    return part;
}

QByteArray Networker::appendFieldPart(const QString& name, const QString& value) {
    QByteArray part = boundaryLine();
    part += "Content-Disposition: form-data; name=\"" + headerSafe(name) + "\"\r\n";
    part += "\r\n";
    part += value.toUtf8();
    part += "\r\n";
    return part;
}

bool Networker::usableAddress(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return !url.isEmpty() && parsed.isValid() && !parsed.scheme().isEmpty() && ServiceUrl::acceptable(parsed);
}

void Networker::postMultipart(const QString& url, QByteArray body, Callback callback) {
    body += "--" + boundary().toUtf8() + "--\r\n";
    if (!usableAddress(url)) {
        callback(std::nullopt, QStringLiteral("Can't parse URL"));
        return;
    }
    const QByteArray length = QByteArray::number(body.size());
    HttpExchange::Request request = post(url, std::move(body), multipartTimeoutMs, multipartDeadlineMs);
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary().toUtf8()},
                       {"Content-Length", length}};
    send(std::move(request), std::move(callback), QString());
}

void Networker::postJSON(const QString& url, const QMap<QString, QString>& payload, Callback callback) {
    if (!usableAddress(url)) {
        callback(std::nullopt, QStringLiteral("Problem creating url"));
        return;
    }
    QJsonObject object;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray body = json::compact(object).toUtf8();
    HttpExchange::Request request = post(url, body, jsonTimeoutMs, jsonDeadlineMs);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    send(std::move(request), std::move(callback), QStringLiteral("Network Error: "));
}

std::optional<QString> Networker::jsonPath(const QByteArray& data, const QString& path) {
    const QString text = QString::fromUtf8(data);
    const QString replyText = text.toUtf8() == data ? text : QString();
    QStringList keys = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) {
        Telemetry::shared().oops(jsonPathFn,
                                 QStringLiteral("Error parsing JSON, can't serialize: ") + replyText);
        return std::nullopt;
    }
    if (keys.isEmpty()) return std::nullopt;
    if (!document.isObject()) {
        Telemetry::shared().oops(
            jsonPathFn, QStringLiteral("Error parsing JSON, can't represent this part as [String:Any]: ") +
                            rendering(QJsonValue(document.array())));
        return std::nullopt;
    }
    QJsonObject current = document.object();
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        const QJsonValue next = current.value(keys[i]);
        if (!next.isObject()) {
            Telemetry::shared().oops(jsonPathFn, QStringLiteral("Error parsing JSON, can't represent '") +
                                                     keys[i] + QStringLiteral("' as [String:Any] in: ") +
                                                     rendering(current));
            return std::nullopt;
        }
        current = next.toObject();
    }
    const QString& last = keys.last();
    const QJsonValue value = current.value(last);
    if (value.isString()) return value.toString();
    // Booleans are refused like null: "true" is no number a caller could count on.
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Integers come back as digits, also those written with a fraction of zero (1.0).
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (std::isfinite(d) && d == std::floor(d) && d >= -limit && d < limit) {
            const qint64 whole = value.toInteger(qint64(d));
            return QString::number(whole);
        }
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    Telemetry::shared().oops(jsonPathFn, QStringLiteral("Error parsing JSON, can't represent '") + last +
                                             QStringLiteral("' as String in: ") + rendering(current));
    return std::nullopt;
}

} // namespace glimra
