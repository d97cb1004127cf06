#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMetaObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace glimra {

namespace {

constexpr auto dataKey = "$data";
constexpr int syncDelayMs = 300;

std::function<void(const QString&)>& corruptionReporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

QJsonValue toJson(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return QJsonObject{{dataKey, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue();
    }
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto& item : v.toList()) a.append(toJson(item));
        return a;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QJsonObject o;
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), toJson(it.value()));
        return o;
    }
    default:
        if (!v.isValid()) return QJsonValue();
        return v.toString();
    }
}

QVariant fromJson(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        // Whole numbers come back as integers so typed integer reads stay exact.
        const QVariant raw = v.toVariant();
        if (raw.typeId() == QMetaType::LongLong) return raw;
        return v.toDouble();
    }
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const auto& item : v.toArray()) list.append(fromJson(item));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.size() == 1 && o.contains(dataKey) && o.value(dataKey).isString())
            return QByteArray::fromBase64(o.value(dataKey).toString().toLatin1());
        QVariantMap map;
        for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    default:
        return {};
    }
}

bool parseJson(const QByteArray& bytes, QSettings::SettingsMap& map) {
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) map.insert(it.key(), fromJson(it.value()));
    return true;
}

QString asideName(const QString& path) {
    return path + QStringLiteral(".corrupt-") +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
}

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// What this process last read from or wrote to each open file. QSettings rereads a file that
// changed on disk and, when it can't parse it, drops every key it held; another program
// damaging the file while we run must not cost the user their settings, so the read of a
// damaged file answers with these instead.
struct OpenFile {
    QSettings::SettingsMap lastGood;
    int stores = 0;
    // Set when a damaged file was answered from lastGood: the store writes everything back.
    bool recovered = false;
};

struct OpenFiles {
    std::mutex lock;
    std::map<QString, OpenFile> byPath;
    // Damaged files moved aside while running, not yet reported.
    std::vector<QString> movedAside;
};

OpenFiles& openFiles() {
    static OpenFiles files;
    return files;
}

QString deviceFile(QIODevice& device) {
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file ? absolute(file->fileName()) : QString();
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    const QString path = deviceFile(device);
    OpenFiles& files = openFiles();
    if (parseJson(bytes, map)) {
        std::scoped_lock lock(files.lock);
        if (auto it = files.byPath.find(path); it != files.byPath.end()) it->second.lastGood = map;
        return true;
    }
    std::scoped_lock lock(files.lock);
    const auto it = files.byPath.find(path);
    if (it == files.byPath.end()) return false;
    // The damaged text is the user's only copy of whatever was written there: kept beside it.
    const QString aside = asideName(path);
    if (QFile::rename(path, aside))
        files.movedAside.push_back(aside);
    else
        std::fprintf(stderr, "NOTE: cannot move the damaged settings file %s aside\n", qPrintable(path));
    map = it->second.lastGood;
    it->second.recovered = true;
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject root;
    for (auto it = map.begin(); it != map.end(); ++it) root.insert(it.key(), toJson(it.value()));
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (device.write(bytes) != bytes.size()) return false;
    OpenFiles& files = openFiles();
    std::scoped_lock lock(files.lock);
    if (auto it = files.byPath.find(deviceFile(device)); it != files.byPath.end()) it->second.lastGood = map;
    return true;
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return format;
}

// A folder that another program put where the file belongs can't be read or written: it goes
// aside whole, like a damaged file, so the store can write its file again. Empty when the
// path is no folder or it could not be moved.
QString moveFolderAside(const QString& path) {
    if (!QFileInfo(path).isDir()) return QString();
    const QString aside = asideName(path);
    if (!QDir().rename(path, aside)) {
        std::fprintf(stderr, "NOTE: a folder stands where the settings file %s belongs and cannot be moved\n",
                     qPrintable(path));
        return QString();
    }
    return aside;
}

// A file that is not a JSON object is moved aside so the store can start empty without
// overwriting the user's only copy.
QString setAsideIfCorrupt(const QString& path) {
    if (const QString aside = moveFolderAside(path); !aside.isEmpty()) {
        std::fprintf(stderr, "NOTE: the settings file was a folder; moved to %s\n", qPrintable(aside));
        if (corruptionReporter()) corruptionReporter()(aside);
        return aside;
    }
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return QString();
    QSettings::SettingsMap probe;
    const bool ok = parseJson(file.readAll(), probe);
    file.close();
    if (ok) return QString();
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside)) {
        std::fprintf(stderr, "NOTE: cannot move the damaged settings file %s aside\n", qPrintable(path));
        return QString();
    }
    std::fprintf(stderr, "NOTE: the settings file was damaged; kept as %s\n", qPrintable(aside));
    if (corruptionReporter()) corruptionReporter()(aside);
    return aside;
}

QString standardPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/glimra/defaults.json");
}

void registerStore(const QString& path) {
    OpenFiles& files = openFiles();
    std::scoped_lock lock(files.lock);
    ++files.byPath[absolute(path)].stores;
}

void unregisterStore(const QString& path) {
    OpenFiles& files = openFiles();
    std::scoped_lock lock(files.lock);
    const auto it = files.byPath.find(absolute(path));
    if (it != files.byPath.end() && --it->second.stores <= 0) files.byPath.erase(it);
}

bool takeRecovered(const QString& path) {
    OpenFiles& files = openFiles();
    std::scoped_lock lock(files.lock);
    const auto it = files.byPath.find(absolute(path));
    if (it == files.byPath.end() || !it->second.recovered) return false;
    it->second.recovered = false;
    return true;
}

// QSettings reads an emptied file as no settings at all, without asking the reader, and its next
// write would leave only the keys changed since. What this store last read or wrote goes back
// into the file first, so a sync reads it from there.
void refillIfEmptied(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() != 0) return;
    QSettings::SettingsMap good;
    {
        OpenFiles& files = openFiles();
        std::scoped_lock lock(files.lock);
        const auto it = files.byPath.find(absolute(path));
        if (it == files.byPath.end() || it->second.lastGood.isEmpty()) return;
        good = it->second.lastGood;
    }
    // The lock QSettings takes around its own reads and writes of the file.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(1000)) return;
    if (QFileInfo(path).size() != 0) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeJson(file, good) || !file.commit()) {
        std::fprintf(stderr, "NOTE: cannot write back the emptied settings file %s\n", qPrintable(path));
        return;
    }
    std::fprintf(stderr, "NOTE: the settings file was emptied; wrote back the settings Glimra holds\n");
}

// QSettings writes its whole file at the next turn of the event loop after every change; the
// store writes it itself, once for the changes of a busy moment (scheduleSync), so those turns
// are kept from it. A change per editor step otherwise rewrote the file at every step.
class WritesOnlyWhenAsked : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::UpdateRequest; }
};

void writeOnlyWhenAsked(QSettings& settings, QObject& owner) {
    auto* filter = owner.findChild<WritesOnlyWhenAsked*>(QString(), Qt::FindDirectChildrenOnly);
    settings.installEventFilter(filter ? filter : new WritesOnlyWhenAsked(&owner));
}

// Said outside every lock: the reporter may write settings itself.
void reportMovedAside() {
    std::vector<QString> moved;
    {
        OpenFiles& files = openFiles();
        std::scoped_lock lock(files.lock);
        moved.swap(files.movedAside);
    }
    for (const QString& aside : moved) {
        if (QFileInfo(aside).isDir())
            std::fprintf(stderr, "NOTE: the settings file was a folder; moved to %s\n", qPrintable(aside));
        else
            std::fprintf(stderr, "NOTE: the settings file was damaged; kept as %s\n", qPrintable(aside));
        if (corruptionReporter()) corruptionReporter()(aside);
    }
}

} // namespace

void UserDefaults::setCorruptionReporter(std::function<void(const QString&)> reporter) {
    corruptionReporter() = std::move(reporter);
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardPath());
    return defaults;
}

void UserDefaults::reopenStandard() {
    std::scoped_lock lock(mutex);
    // Opening again is a fresh start: a file damaged meanwhile is set aside as at start-up,
    // before the pending changes are written, instead of being answered from memory.
    unregisterStore(path);
    const QString before = path;
    const QString movedNow = setAsideIfCorrupt(path);
    settings->sync();
    path = standardPath();
    registerStore(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    aside = setAsideIfCorrupt(path);
    if (aside.isEmpty() && absolute(before) == absolute(path)) aside = movedNow;
    settings = std::make_unique<QSettings>(path, jsonFormat());
    settings->setFallbacksEnabled(false);
    writeOnlyWhenAsked(*settings, *context);
}

UserDefaults::UserDefaults(const QString& filePath) : path(filePath) {
    registerStore(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    aside = setAsideIfCorrupt(path);
    settings = std::make_unique<QSettings>(path, jsonFormat());
    settings->setFallbacksEnabled(false);
    writeOnlyWhenAsked(*settings, *context);
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, context.get(), [this] { synchronize(); });
}

UserDefaults::~UserDefaults() {
    synchronize();
    unregisterStore(path);
}

bool UserDefaults::hasObject(const QString& key) const {
    std::scoped_lock lock(mutex);
    return settings->contains(key);
}

QVariant UserDefaults::object(const QString& key) const {
    std::scoped_lock lock(mutex);
    return settings->value(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Bool:
        return v.toString();
    default:
        return std::nullopt;
    }
}

qint64 UserDefaults::integer(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        return std::isfinite(d) ? static_cast<qint64>(d) : 0;
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const {
    const QVariant v = object(key);
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("yes") || s == QLatin1String("true")) return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    default:
        return false;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    return std::nullopt;
}

QStringList UserDefaults::allKeys() const {
    std::scoped_lock lock(mutex);
    return settings->allKeys();
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
    {
        std::scoped_lock lock(mutex);
        // A change is synced from the event loop at once (QSettings' own update).
        refillIfEmptied(path);
        settings->setValue(key, value);
    }
    scheduleSync();
}

void UserDefaults::remove(const QString& key) {
    {
        std::scoped_lock lock(mutex);
        refillIfEmptied(path);
        settings->remove(key);
    }
    scheduleSync();
}

void UserDefaults::removeAll() {
    {
        std::scoped_lock lock(mutex);
        settings->clear();
    }
    scheduleSync();
}

void UserDefaults::synchronize() {
    {
        std::scoped_lock lock(mutex);
        syncScheduled = false;
        refillIfEmptied(path);
        settings->sync();
        // A folder in the file's place while open: what this store holds is written anew.
        if (const QString folder = moveFolderAside(path); !folder.isEmpty()) {
            OpenFiles& files = openFiles();
            std::scoped_lock filesLock(files.lock);
            files.movedAside.push_back(folder);
            files.byPath[absolute(path)].recovered = true;
        }
        // The damaged file was answered with what this store held; the file on disk gets all
        // of it back, not only the keys changed since.
        if (takeRecovered(path)) {
            for (const QString& key : settings->allKeys())
                settings->setValue(key, settings->value(key));
            settings->sync();
        }
    }
    reportMovedAside();
}

void UserDefaults::scheduleSync() {
    auto* app = QCoreApplication::instance();
    if (!app) {
        synchronize();
        return;
    }
    {
        std::scoped_lock lock(mutex);
        if (syncScheduled) return;
        syncScheduled = true;
    }
    // Batches the many small writes of a busy moment into one file write.
    QMetaObject::invokeMethod(
        context.get(), [this] { QTimer::singleShot(syncDelayMs, context.get(), [this] { synchronize(); }); },
        Qt::QueuedConnection);
}

} // namespace glimra
