/*
 * Keeps named strings in the Secret Service when one can be reached, and otherwise in one JSON
 * object on disk. Reads and writes first ask serviceRunning(), then run the libsecret call inside
 * answeredInTime(), which cancels it after a time limit. One cancelled call sets serviceSilent,
 * and from then on serviceRunning() says no, so the file is used for the rest of the run. A read
 * that finds nothing in the service looks in the file as well, and a write the service took also
 * drops the file's copy of that name.
 */
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef GLIMRA_HAVE_LIBSECRET
#undef signals
#include <libsecret/secret.h>
#endif

namespace glimra {

namespace {

#ifdef GLIMRA_HAVE_LIBSECRET
const SecretSchema* schema() {
    // Static, so the pointer handed to libsecret stays good for the whole run. The null entry ends
    // the attribute list.
    static const SecretSchema s = {"org.glimra.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Limit for one libsecret call; the bus query in serviceRunning() has its own of 2000 ms.
constexpr int serviceWaitMs = 1500;
// Set once the service let a call go unanswered: for the rest of the run secrets go to the
// file, as without a service, instead of waiting again.
std::atomic<bool> serviceSilent{false};

// Runs one call to the Secret Service, cancelled when no answer comes in time: a keyring that
// waits on an unlock prompt (or hangs) must not hold up the caller, the main thread at start.
template <typename Call> bool answeredInTime(const Call& call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex lock;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock wait(lock);
        // The predicate also covers a call that finished before this thread began to wait. The
        // wait yields false only when the time ran out with `finished` still false.
        if (!finishedChanged.wait_for(wait, std::chrono::milliseconds(serviceWaitMs),
                                      [&] { return finished; }))
            g_cancellable_cancel(cancellable);
    });
    call(cancellable);
    {
        // Set under the lock, so the change cannot fall between the watchdog's check of the flag
        // and its going to sleep, where the notification would be lost.
        std::scoped_lock done(lock);
        finished = true;
    }
    finishedChanged.notify_one();
    // The watchdog uses the cancellable and the locals above by reference: it must have ended
    // before the state is read, the object released and this frame left.
    watchdog.join();
    const bool cancelled = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);
    // exchange() returns the old value, so the note is printed once per run, even if two threads
    // get here together.
    if (cancelled && !serviceSilent.exchange(true))
        std::fprintf(stderr,
                     "NOTE: the Secret Service did not answer; secrets are kept in the private file\n");
    return !cancelled;
}

// Only ask the Secret Service when one is on the bus: without one, libsecret would try to
// start it and wait.
bool serviceRunning() {
    if (serviceSilent) return false;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address the answer is no, before GLib gets to look for a bus by itself.
    if (bus.isEmpty()) return false;
    GError* error = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!conn) {
        if (error) g_error_free(error);
        return false;
    }
    // The question goes to the bus daemon itself, which only reports whether the name has an owner
    // and does not start the service.
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  &error);
    bool owned = false;
    if (reply) {
        gboolean b = FALSE;
        g_variant_get(reply, "(b)", &b);
        owned = b;
        g_variant_unref(reply);
    }
    // After a failed call there is no reply, so `owned` is still false and the caller turns to the
    // file.
    if (error) g_error_free(error);
    g_object_unref(conn);
    return owned;
}
#endif

QJsonObject readFallback() {
    QFile f(SecretStore::fallbackPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A missing, unreadable or malformed file gives an empty object, the same as a file without
    // secrets.
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Writes the whole object to a neighbouring temporary file and renames that over the real one, so
// a reader finds either the old or the new contents.
bool writeFallback(const QJsonObject& o) {
    const QString path = SecretStore::fallbackPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
    // O_TRUNC clears what an earlier attempt left behind, and O_NOFOLLOW makes the open fail when
    // the name is a symbolic link.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // A write of fewer bytes than asked counts as a failure. The fsync comes before the rename, so
    // that the name does not move to contents that have not been flushed.
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.constData());
        return false;
    }
    return ::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

QString SecretStore::fallbackPath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored: "/data" leads to /data/glimra/secrets.json, while
    // "data" leads to .local/share in the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/glimra/secrets.json");
}

QString SecretStore::read(const QString& name) {
#ifdef GLIMRA_HAVE_LIBSECRET
    if (serviceRunning()) {
        gchar* value = nullptr;
        // The result is not needed here: after a cancelled or failed lookup `value` is still null,
        // and the file is asked below.
        answeredInTime([&](GCancellable* cancellable) {
            GError* error = nullptr;
            value = secret_password_lookup_sync(schema(), cancellable, &error, "name",
                                                name.toUtf8().constData(), nullptr);
            if (error) g_error_free(error);
        });
        if (value) {
            const QString out = QString::fromUtf8(value);
            secret_password_free(value);
            return out;
        }
    }
#endif
    // An unknown name gives an empty string, so callers cannot tell it from an empty secret.
    return readFallback().value(name).toString();
}

// An empty value means removal, in the service and in the file alike. The result tells whether the
// place that was finally used took the change.
bool SecretStore::write(const QString& name, const QString& value) {
#ifdef GLIMRA_HAVE_LIBSECRET
    if (serviceRunning()) {
        const QByteArray n = name.toUtf8();
        gboolean ok = FALSE;
        const bool answered = answeredInTime([&](GCancellable* cancellable) {
            GError* error = nullptr;
            if (value.isEmpty()) {
                secret_password_clear_sync(schema(), cancellable, &error, "name", n.constData(), nullptr);
                ok = TRUE;
            } else {
                ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                ("Glimra " + n).constData(), value.toUtf8().constData(),
                                                cancellable, &error, "name", n.constData(), nullptr);
            }
            if (error) g_error_free(error);
        });
        // A cancelled or failed store falls through to the file below.
        if (answered && ok) {
            // A copy left in the file from a time without the service is no longer needed.
            QJsonObject o = readFallback();
            if (o.contains(name)) {
                o.remove(name);
                writeFallback(o);
            }
            return true;
        }
    }
#endif
    QJsonObject o = readFallback();
    if (value.isEmpty())
        o.remove(name);
    else
        o.insert(name, value);
    return writeFallback(o);
}

} // namespace glimra
