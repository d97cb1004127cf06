/*
 * Queues usage events in memory, stamps them with session, time, counter and user fields, and
 * posts them as JSON in batches. Whichever method reports an event, it enters the queue through
 * event; when the size reaches a multiple of psize, takeBatch cuts a batch off the front under the
 * lock, and send passes it to postJSON once the lock is free. The outcome returns to sendFinished,
 * which puts a failed batch back and starts a pause, or goes on with the next full batch. The
 * mutex is not recursive, so methods that lock it must be called without it.
 */
#include "core/Telemetry.h"

#include "core/Json.h"
#include "core/Settings.h"
#include "core/Str.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpExchange.h"
#include "platform/ServiceUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace glimra {

namespace {

constexpr qint64 epoch2019Ms = 1576800000000LL;
constexpr int maxQueued = 1000;
constexpr int dropOnOverflow = 100;
constexpr int counterModulo = 10000000;
const QString queueKey = QStringLiteral("GATelemetry");
const QString rule = QString(41, QChar(0x2014));

// Both bounds are included. The generator has its own mutex because newSession draws from it
// without holding the Telemetry lock.
qint64 uniform(qint64 lo, qint64 hi) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::scoped_lock lock(m);
    return std::uniform_int_distribution<qint64>(lo, hi)(rng);
}

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// The stored queue goes into the settings file, which is rewritten at every change: only the
// newest events that fit in this many bytes of JSON are kept there.
constexpr qsizetype maxStoredBytes = 256 * 1024;

// Walks from the newest event backwards, adding each one's UTF-8 JSON size plus one byte for the
// separating comma, and stops at the first that breaks the limit. The result keeps the queue's
// order, and is empty when the newest event alone is too big.
QVariantList storable(const QVariantList& queue) {
    json::Writer writer;
    qsizetype bytes = 0;
    qsizetype first = queue.size();
    while (first > 0) {
        bytes += json::compact(writer.variant(queue.at(first - 1))).toUtf8().size() + 1;
        if (bytes > maxStoredBytes) break;
        --first;
    }
    return first == 0 ? queue : queue.mid(first);
}

// A method value as the repeat rule compares it: absent, not text, or text.
struct Method {
    bool present = false;
    bool text = false;
    QString value;
};

Method methodOf(const EventRecord& record) {
    Method m;
    auto it = record.find(QStringLiteral("method"));
    if (it == record.end()) return m;
    m.present = true;
    if (it->typeId() == QMetaType::QString) {
        m.text = true;
        m.value = it->toString();
    }
    return m;
}

// A missing method matches anything, and two methods that are not text count as equal whatever
// they hold: 3 against 7 is no difference, but "a" against 3 or "b" is.
bool methodsDiffer(const Method& a, const Method& b) {
    if (!a.present || !b.present) return false;
    if (!a.text && !b.text) return false;
    if (a.text != b.text) return true;
    return a.value != b.value;
}

QString typeOf(const QVariant& record) {
    const QVariant t = record.toMap().value(QStringLiteral("type"));
    return t.typeId() == QMetaType::QString ? t.toString() : QString();
}

} // namespace

Telemetry& Telemetry::shared() {
    static Telemetry telemetry(Settings::shared(), UserDefaults::standard());
    return telemetry;
}

// Both stores are kept by reference and must outlive this object. The common fields and vc are
// worked out once here; restart does not renew them.
Telemetry::Telemetry(Settings& settings, UserDefaults& defaults) : settings(settings), defaults(defaults) {
    const QDateTime local = QDateTime::currentDateTime();
    utsname u{};
    const QString machine = uname(&u) == 0 ? QString::fromLocal8Bit(u.machine) : QString();
    commonData = {
        {QStringLiteral("os"), osVersion()},
        {QStringLiteral("appv"), QStringLiteral(GLIMRA_VERSION).isEmpty() ? QStringLiteral("0")
                                                                           : QStringLiteral(GLIMRA_VERSION)},
        {QStringLiteral("build"), QStringLiteral(GLIMRA_BUILD).isEmpty() ? QStringLiteral("0")
                                                                          : QStringLiteral(GLIMRA_BUILD)},
        {QStringLiteral("ln"), QLocale::system().name()},
        {QStringLiteral("loc"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("tz"), local.offsetFromUtc() / 60},
        {QStringLiteral("cpu"), machine},
    };
    vc = versionCode(QStringLiteral(GLIMRA_VERSION), QStringLiteral(GLIMRA_BUILD));
    restart();
}

QString Telemetry::osVersion() {
    utsname u{};
    if (uname(&u) != 0) return QStringLiteral("0.0.0");
    // "6.1.0-18-amd64" -> 6.1.0
    const QString release = QString::fromLocal8Bit(u.release);
    int parts[3] = {0, 0, 0};
    int index = 0;
    QString digits;
    for (const QChar c : release) {
        if (c.isDigit()) {
            digits += c;
            continue;
        }
        // The first character that is neither digit nor dot ends the scan, after the number before
        // it is stored. "6.8-rc1" thus fills 6 and 8, leaves the third part 0, and gives 6.8.0.
        if (!digits.isEmpty() && index < 3) parts[index++] = digits.toInt();
        digits.clear();
        if (c != QLatin1Char('.') || index >= 3) break;
    }
    if (!digits.isEmpty() && index < 3) parts[index++] = digits.toInt();
    return QStringLiteral("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

int Telemetry::versionCode(const QString& shortVersion, const QString& buildVersion) {
    const QStringList parts = (shortVersion.isEmpty() ? QStringLiteral("0.0.0") : shortVersion)
                                  .split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 3) return 0;
    auto number = [](const QString& s) {
        bool ok = false;
        const int n = s.toInt(&ok);
        return ok ? n : 0;
    };
    // Version "2.5.3" with build "117" gives 2000000 + 50000 + 300 + 17 = 2050317. Only the last
    // two digits of the build count, and a part that is not a number counts as 0.
    return number(parts[0]) * 1000000 + number(parts[1]) * 10000 + number(parts[2]) * 100 +
           number(buildVersion) % 100;
}

double Telemetry::nowSeconds() const {
    return clock ? clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

qint64 Telemetry::nowMs() const { return std::llround(nowSeconds() * 1000.0); }

void Telemetry::newSession() {
    const qint64 ms = nowMs();
    // The factor 1000 leaves three decimal digits for the random part, so two sessions opened in
    // the same millisecond are unlikely to share an id.
    const QString sid = QString::number((ms - epoch2019Ms) * 1000 + uniform(1, 999), 36);
    std::scoped_lock guard(lock);
    sidValue = sid;
}

QString Telemetry::sid() const {
    std::scoped_lock guard(lock);
    return sidValue;
}

bool Telemetry::flushingInProgress() const {
    std::scoped_lock guard(lock);
    return flushing;
}

QVariantList Telemetry::events() const {
    std::scoped_lock guard(lock);
    return queue;
}

// The caller's fields win over a preset and over the launch fields, but the stamps set below
// replace whatever the caller put under their names. The clock, zoom and ratio sources run with
// the lock held, so they must not call methods that take it.
void Telemetry::event(const QString& type, EventRecord data) {
    // "show" opens its session before the event takes its fields.
    if (type == QLatin1String("show")) newSession();
    std::optional<Batch> batch;
    {
        std::scoped_lock guard(lock);
        // Trimming comes before the append: at 1001 events the oldest 100 go, and the new one
        // makes 902.
        if (queue.size() > maxQueued) queue.erase(queue.begin(), queue.begin() + dropOnOverflow);
        if (auto it = presets.find(type); it != presets.end()) {
            for (auto f = it->begin(); f != it->end(); ++f)
                if (!data.contains(f.key())) data.insert(f.key(), f.value());
            // A preset serves one event and is then spent.
            presets.erase(it);
        }
        // A non-finite number would make every batch that holds it unsendable.
        for (auto f = data.begin(); f != data.end();) {
            const bool bad = (f->typeId() == QMetaType::Double || f->typeId() == QMetaType::Float) &&
                             !std::isfinite(f->toDouble());
            f = bad ? data.erase(f) : std::next(f);
        }
        // Texts can come from a server or a file: an event keeps only their start.
        for (auto f = data.begin(); f != data.end(); ++f)
            if (f->typeId() == QMetaType::QString) *f = Str::clipped(f->toString(), maxTextChars);
        data.insert(QStringLiteral("type"), type);
        data.insert(QStringLiteral("sid"), sidValue);
        // The hide event has already taken its session id; later events carry "0" until newSession
        // runs.
        if (type == QLatin1String("hide")) sidValue = QStringLiteral("0");
        const qint64 ms = nowMs();
        data.insert(QStringLiteral("evtid"), (ms - epoch2019Ms) * 10000 + uniform(1, 9999));
        data.insert(QStringLiteral("ts"), ms);
        data.insert(QStringLiteral("vc"), vc);
        data.insert(QStringLiteral("uid"), uidValue);
        data.insert(QStringLiteral("dev"), false);
        // These two values are added after the non-finite filter has run, so they need a guard of
        // their own.
        const auto finiteOr1 = [](double v) { return std::isfinite(v) ? v : 1.0; };
        data.insert(QStringLiteral("zoom"), finiteOr1(zoomSource ? zoomSource() : 1.0));
        data.insert(QStringLiteral("dpr"), finiteOr1(dprSource ? dprSource() : 1.0));
        const int counter = settings.localEventCounter();
        data.insert(QStringLiteral("lec"), counter);
        if (type == QLatin1String("launch")) {
            for (auto f = commonData.begin(); f != commonData.end(); ++f)
                if (!data.contains(f.key())) data.insert(f.key(), f.value());
        }
        queue.append(data);
        // The counter goes from 9999999 back to 0.
        settings.setLocalEventCounter((counter + 1) % counterModulo);
        // Tried only at 36, 72, 108 and so on, so a queue held back by a pause or a running send
        // does not try again at every event.
        if (queue.size() > psize - 1 && queue.size() % psize == 0) batch = takeBatch(false);
    }
    // Sending (and whatever it reports) happens outside the lock, so an error report
    // from inside a flush can queue its own event.
    if (batch) send(std::move(*batch));
}

// Folds a repeat into the event before it: the last queued event is removed and its count carries
// on in the new one, so three equal calls in a row leave one event with rep 3. Only the last entry
// is compared, so an event of another type in between starts the count at 1 again.
void Telemetry::eventRep(const QString& type, EventRecord data) {
    int rep = 0;
    {
        std::scoped_lock guard(lock);
        if (!queue.isEmpty() && typeOf(queue.last()) == type) {
            const EventRecord last = queue.last().toMap();
            Method newer = presets.contains(type) && presets.value(type).contains(QStringLiteral("method"))
                               ? methodOf(presets.value(type))
                               : methodOf(data);
            if (!methodsDiffer(newer, methodOf(last))) {
                // An event queued without rep counts as 0, so its replacement gets 1; a rep that
                // is not an integer counts as 1.
                auto it = last.find(QStringLiteral("rep"));
                if (it == last.end())
                    rep = 0;
                else if (it->typeId() == QMetaType::LongLong || it->typeId() == QMetaType::Int)
                    rep = it->toInt();
                else
                    rep = 1;
                queue.removeLast();
                const int counter = settings.localEventCounter();
                // Hands the removed event's number back for its replacement. Adding counterModulo
                // - 1 instead of subtracting 1 keeps the value from going negative: 0 becomes
                // 9999999.
                settings.setLocalEventCounter((counter + counterModulo - 1) % counterModulo);
            }
        }
    }
    data.insert(QStringLiteral("rep"), rep + 1);
    event(type, std::move(data));
}

void Telemetry::eventUnlessLast(const QString& notAfter, const QString& type, EventRecord data) {
    {
        std::scoped_lock guard(lock);
        // An empty queue drops the event too, for instance right after a batch has taken
        // everything.
        if (queue.isEmpty() || typeOf(queue.last()) == notAfter) return;
    }
    event(type, std::move(data));
}

// Presets for one type add up until an event uses them: a field set again takes the newer value,
// and the others stay.
void Telemetry::setPreset(const QString& type, const EventRecord& data) {
    std::scoped_lock guard(lock);
    auto it = presets.find(type);
    if (it == presets.end()) {
        presets.insert(type, data);
        return;
    }
    for (auto f = data.begin(); f != data.end(); ++f) it->insert(f.key(), f.value());
}

// Replaces the queue in memory rather than adding to it, but leaves it alone when nothing is
// stored.
void Telemetry::loadQueue() {
    const auto stored = defaults.array(queueKey);
    if (!stored) return;
    // Only records survive: a damaged entry is dropped rather than sent.
    QVariantList records;
    for (const auto& item : *stored)
        if (item.typeId() == QMetaType::QVariantMap) records.append(item);
    std::scoped_lock guard(lock);
    queue = records;
}

void Telemetry::storeQueue() {
    QVariantList copy;
    {
        // Only the copy is made under the lock, so other threads can queue events while the JSON
        // is being measured.
        std::scoped_lock guard(lock);
        copy = queue;
    }
    defaults.setObject(queueKey, storable(copy));
}

// Once a batch is returned, its events have left the queue and flushing is set. The caller must
// pass it to send, because sendFinished is what clears the flag or restores the events; restart
// only resets the flag.
std::optional<Telemetry::Batch> Telemetry::takeBatch(bool force) {
    // Called with `lock` held.
    std::optional<QString> url;
    if (address) {
        url = address();
    } else if (const auto endpoint = ServiceUrl::endpoint(QStringLiteral("/telemetry.php"))) {
        url = endpoint->toString();
    }
    if (!settings.allowTelemetry() || !url) {
        // Nothing leaves the machine; the queue is kept for later.
        defaults.setObject(queueKey, storable(queue));
        return std::nullopt;
    }
    // Whole seconds are compared: after a failure at 1000.0, a call at 2799.9 is refused (1799)
    // and one at 2800.0 goes on. force does not shorten this pause; it only waives the full batch.
    if (std::trunc(nowSeconds() - lastFail) < failurePauseSeconds) return std::nullopt;
    if (queue.size() < psize && !force) return std::nullopt;
    if (flushing || queue.isEmpty()) return std::nullopt;
    flushing = true;
    Batch batch;
    const int n = std::min<int>(psize, int(queue.size()));
    batch.events = queue.mid(0, n);
    queue.erase(queue.begin(), queue.begin() + n);
    batch.url = *url;
    return batch;
}

void Telemetry::flush(bool force) {
    std::optional<Batch> batch;
    {
        std::scoped_lock guard(lock);
        batch = takeBatch(force);
    }
    if (batch) send(std::move(*batch));
}

// Must be called without the lock, since postJSON can answer before it returns and sendFinished
// locks again. The callback holds a bare this, so the object has to live until the answer arrives.
void Telemetry::send(Batch batch) {
    const QVariantList events = batch.events;
    int sentIn = 0;
    {
        std::scoped_lock guard(lock);
        sentIn = generation;
    }
    postJSON(batch.url, events,
             [this, events, sentIn](std::optional<QString> error) { sendFinished(events, error, sentIn); });
}

void Telemetry::restart() {
    QString stored = settings.uid();
    if (stored.isEmpty()) {
        stored = Settings::newUid();
        settings.setUid(stored);
    }
    clock = nullptr;
    address = nullptr;
    {
        std::scoped_lock guard(lock);
        // Makes sendFinished ignore batches posted before this point; otherwise a late answer
        // could put old events back or clear the flag of a newer send.
        ++generation;
        queue.clear();
        presets.clear();
        lastFail = neverFailed;
        flushing = false;
        uidValue = stored;
    }
    // These calls take the lock themselves, so they follow the block. oops comes after loadQueue,
    // which would otherwise overwrite its event.
    newSession();
    loadQueue();
    if (!defaults.movedAside().isEmpty())
        oops(QStringLiteral("UserDefaults(filePath:)"),
             QStringLiteral("Damaged settings file kept as ") + QFileInfo(defaults.movedAside()).fileName());
}

void Telemetry::sendFinished(const QVariantList& batch, const std::optional<QString>& error, int sentIn) {
    bool again = false;
    {
        std::scoped_lock guard(lock);
        if (sentIn != generation) return;
        flushing = false;
        if (error) {
            // The batch goes behind events queued in the meantime, so queue order is no longer
            // time order.
            queue.append(batch);
            lastFail = nowSeconds();
        } else {
            // Until this write the stored copy may still hold the delivered batch, and loading it
            // would send those events twice.
            defaults.setObject(queueKey, storable(queue));
            // Events can pile up during a send, because flushing holds back other batches; a full
            // batch among them goes out at once.
            again = queue.size() >= psize;
        }
    }
    if (again) {
        console(QStringLiteral("Telemetry Flush: Go on another round..."));
        flush(false);
    }
}

void Telemetry::oops(const QString& function, const QString& message) {
    console(rule);
    console(QStringLiteral("OOPS ") + Str::clipped(message, maxTextChars));
    console(Str::clipped(function, maxTextChars));
    console(rule);
    {
        std::scoped_lock guard(lock);
        // The console lines above are written in any case; only the event is held back. The size
        // test also keeps the index below from going negative.
        if (queue.size() >= 6) {
            bool allOops = true;
            for (qsizetype i = queue.size() - 5; i < queue.size(); ++i)
                if (typeOf(queue.at(i)) != QLatin1String("oops")) allOops = false;
            if (allOops) {
                console(QStringLiteral("OOPSES: Five in a row, stop flooding GA"));
                return;
            }
        }
    }
    event(QStringLiteral("oops"), {{QStringLiteral("message"), message}, {QStringLiteral("function"), function}});
}

void Telemetry::dump() {
    const QVariantList copy = events();
    for (qsizetype i = 0; i < copy.size(); ++i) console(QString::number(i) + QLatin1Char(' ') + typeOf(copy.at(i)));
}

void postJSON(const QString& url, const QVariantList& payload,
              std::function<void(std::optional<QString> error)> whenReady) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.scheme().isEmpty() || !ServiceUrl::acceptable(target)) {
        // The oops queues an event of its own. When the shared Telemetry is the sender, flushing
        // is still set, so that event cannot start another batch and lead back here.
        Telemetry::shared().oops(QStringLiteral("postJSON(url:payload:whenReady:)"),
                                 QStringLiteral("Problem creating telemetry url"));
        // Answering keeps the caller's batch: it goes back into the queue instead of being lost.
        whenReady(QStringLiteral("Problem creating telemetry url"));
        return;
    }
    json::Writer writer;
    QJsonArray array;
    for (const auto& item : payload) array.append(writer.variant(item));
    // One writer converts the whole payload, so this single check refuses all of it rather than
    // sending a part.
    if (!writer.ok) {
        console(QStringLiteral("JSON serialisation failed: a value JSON cannot hold"));
        whenReady(QStringLiteral("Serialization Error"));
        return;
    }
    const QByteArray body = json::compact(array).toUtf8();
    // Network objects live on the main thread; the request starts there.
    DispatchQueue::main().async([target, body, whenReady = std::move(whenReady)] {
        // A connection of its own per send: no cookie jar or cache is kept between sends.
        HttpExchange::Request request;
        request.method = "POST";
        request.url = target;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        request.body = body;
        // The answer is never read: a long one is cut off rather than kept in memory.
        request.maxBodyBytes = 64 * 1024;
        request.idleTimeoutMs = 60000;
        request.deadlineMs = 120000;
        HttpExchange::start(request, [whenReady](const HttpExchange::Reply& reply) {
            // Any HTTP answer counts as delivered, error statuses and a long body too; only a
            // request that got no answer (headers that never ended among them) is an error.
            std::optional<QString> error;
            if (reply.status == 0) error = QStringLiteral("Network Error: ") + reply.error;
            // Passing the result through the main queue makes whenReady run there, whichever
            // thread delivers the reply.
            DispatchQueue::main().async([whenReady, error] { whenReady(error); });
        });
    });
}

} // namespace glimra
