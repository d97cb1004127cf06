/*
 * Catches another process between creating its temporary file and renaming it, with inotify to see
 * the file appear and SIGSTOP and SIGCONT to move the process on in steps. The constructor starts
 * a thread in watch, which leaves its verdict in outcome for caught to poll. quit asks that thread
 * to end, and holding records that a stop was sent, so that release knows there is a process to
 * resume.
 */
#include "support/RewriteCatcher.h"

#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra::test {

namespace {

bool isTempOf(const QString& name, const QString& fileName) {
    // The 7 is the dot and six characters: for "a.json", "a.json.Xy12Zk" passes and "a.json.bak"
    // does not.
    if (name.size() != fileName.size() + 7 || !name.startsWith(fileName + QLatin1Char('.'))) return false;
    for (const QChar c : name.right(6))
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) return false;
    return true;
}

// Whether every thread of the process has come to a stop (a thread inside a long system call
// stops only when the call returns).
bool allStopped(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) continue; // the thread ended
        const QByteArray text = stat.readAll();
        // The name in parentheses may itself hold spaces or parentheses, so the last one is
        // sought. In "42 (my app) T 1" it is at index 10 and the state at 12.
        const qsizetype close = text.lastIndexOf(')');
        const char state = close >= 0 && close + 2 < text.size() ? text[close + 2] : '?';
        if (state != 'T' && state != 't') return false;
    }
    return true;
}

} // namespace

RewriteCatcher::RewriteCatcher(const QString& path, qint64 pid, qint64 minBytes)
    : folder(QFileInfo(path).absolutePath()), fileName(QFileInfo(path).fileName()), pid(pid),
      minBytes(minBytes) {
    notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is in place before the constructor returns, so a temporary file created right
    // afterwards is still noticed.
    if (notifyFd >= 0 && inotify_add_watch(notifyFd, QFile::encodeName(folder).constData(), IN_CREATE) < 0) {
        ::close(notifyFd);
        notifyFd = -1;
    }
    if (notifyFd < 0) {
        outcome = Missed;
        return;
    }
    watcher = std::thread([this] { watch(); });
}

RewriteCatcher::~RewriteCatcher() {
    quit = true;
    // Joined before the descriptor is closed and the process resumed, since the thread polls the
    // one and may stop the other.
    if (watcher.joinable()) watcher.join();
    if (notifyFd >= 0) ::close(notifyFd);
    release();
}

bool RewriteCatcher::stopAndSettle() {
    if (::kill(pid_t(pid), SIGSTOP) != 0) return false;
    // Set before the threads have settled, so release still resumes the process if the wait below
    // gives up.
    holding = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allStopped(pid)) {
        if (quit || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void RewriteCatcher::watch() {
    QString found;
    while (!quit && found.isEmpty()) {
        struct pollfd p {
            notifyFd, POLLIN, 0
        };
        // The 20 ms limit lets the loop notice quit when nothing happens in the folder.
        if (::poll(&p, 1, 20) <= 0) continue;
        alignas(struct inotify_event) char buffer[4096];
        const ssize_t n = ::read(notifyFd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // One read can return several events of different lengths, each a header followed by
            // len bytes of name. Moving on before the checks lets continue reach the next one.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->len == 0) continue;
            const QString name = QFile::decodeName(event->name);
            if (!isTempOf(name, fileName)) continue;
            // At once: every moment here is the process writing on.
            ::kill(pid_t(pid), SIGSTOP);
            holding = true;
            found = QDir(folder).filePath(name);
            break;
        }
    }
    if (found.isEmpty()) return;
    const QByteArray tempName = QFile::encodeName(found);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        // On the first pass the process already has its stop signal, and this waits until its
        // threads obey.
        if (!stopAndSettle()) break;
        struct stat st {};
        if (::stat(tempName.constData(), &st) != 0) break; // renamed (or removed): too late
        if (st.st_size >= minBytes) {
            temp = found;
            outcome = Caught;
            return;
        }
        // One short step: the stop lands at the process's next return from a system call, so
        // a write under way is finished and nothing after it begins.
        ::kill(pid_t(pid), SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The process may still be stopped here; release, or the destructor through it, lets it go on.
    outcome = Missed;
}

bool RewriteCatcher::caught(int ms) {
    waitFor([this] { return outcome != Watching; }, ms);
    if (outcome == Watching) quit = true;
    return outcome == Caught;
}

QString RewriteCatcher::tempPath() const {
    // Reading temp only after Caught is seen keeps this from overlapping the watcher's write.
    return outcome == Caught ? temp : QString();
}

void RewriteCatcher::release() {
    // While still watching, the thread could stop the process after the SIGCONT below, so it is
    // ended first. With a verdict set it sends no more signals.
    if (watcher.joinable() && outcome == Watching) {
        quit = true;
        watcher.join();
    }
    // The exchange makes a second call do nothing.
    if (holding.exchange(false)) ::kill(pid_t(pid), SIGCONT);
}

void RewriteCatcher::kill() {
    quit = true;
    if (watcher.joinable()) watcher.join();
    ::kill(pid_t(pid), SIGKILL);
    // Keeps the destructor's release from signalling a process id that is no longer this
    // process's.
    holding = false;
}

} // namespace glimra::test
