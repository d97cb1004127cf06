/*
 * Opens, reads, compares and replaces files through POSIX calls, so that each decision rests on
 * what the system reports of the entry itself. Both ways of opening get a descriptor without
 * blocking and pass it to `adopt`, which inspects it and wraps it in a QFile; `readAll` builds on
 * the reading one. `replace` writes a temporary file beside the target and renames it, and
 * `removeLeftovers` later finds those that stayed behind by the same name pattern.
 */
#include "platform/PlainFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

PlainFile::Refusal refusalOfErrno(int code, bool followLinks) {
    switch (code) {
    case ENOENT:
        return PlainFile::Refusal::Missing;
    case ELOOP:
        // O_NOFOLLOW reports a link at the end of the path as ELOOP; when links are followed, the
        // same code means too many of them, a plain failure.
        return followLinks ? PlainFile::Refusal::Failed : PlainFile::Refusal::Link;
    case EISDIR:
        return PlainFile::Refusal::Folder;
    case ENXIO: // a FIFO without a reader, a socket
        return PlainFile::Refusal::Special;
    default:
        return PlainFile::Refusal::Failed;
    }
}

// Checks what an opened descriptor is and hands it to a QFile, or closes it.
PlainFile::Opened adopt(int fd, const PlainFile::Options& options, QIODevice::OpenMode mode) {
    PlainFile::Opened out;
    // The descriptor is examined rather than the path, so the answer holds for the very file that
    // was opened even if the name is given to another meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = systemError(errno);
        ::close(fd);
        return out;
    }
    if (S_ISDIR(st.st_mode))
        out.refusal = PlainFile::Refusal::Folder;
    else if (!S_ISREG(st.st_mode))
        out.refusal = PlainFile::Refusal::Special;
    else if (options.ownOnly && st.st_uid != ::geteuid())
        out.refusal = PlainFile::Refusal::NotOwned;
    else if (options.maxBytes >= 0 && st.st_size > options.maxBytes)
        out.refusal = PlainFile::Refusal::TooLarge;
    else
        out.refusal = PlainFile::Refusal::None;
    // Filled in for refused files too, so a caller told TooLarge can still see the size.
    out.size = qint64(st.st_size);
    if (out.refusal != PlainFile::Refusal::None) {
        ::close(fd);
        return out;
    }
    // Opened without waiting; reads of the regular file may block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.file = std::make_unique<QFile>();
    if (!out.file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        out.error = out.file->errorString();
        out.refusal = PlainFile::Refusal::Failed;
        out.file.reset();
        ::close(fd);
    }
    return out;
}

} // namespace

PlainFile::Opened PlainFile::openForReading(const QString& path, const Options& options) {
    // O_NONBLOCK lets the open return at once on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                                                   (options.followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // Saved first, as later calls may overwrite errno.
        const int code = errno;
        Opened out;
        out.refusal = refusalOfErrno(code, options.followLinks);
        out.error = systemError(code);
        return out;
    }
    return adopt(fd, options, QIODevice::ReadOnly);
}

PlainFile::Opened PlainFile::openForAppend(const QString& path) {
    // Read access too, for the look at the last byte; O_RDWR never waits on a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        Opened out;
        out.refusal = refusalOfErrno(code, false);
        out.error = systemError(code);
        return out;
    }
    Options options;
    options.followLinks = false;
    options.ownOnly = true;
    return adopt(fd, options, QIODevice::ReadWrite | QIODevice::Append);
}

std::optional<QByteArray> PlainFile::readAll(const QString& path, const Options& options, Refusal* refusal,
                                             QString* error) {
    Opened opened = openForReading(path, options);
    if (refusal) *refusal = opened.refusal;
    if (error) *error = opened.error;
    if (!opened.file) return std::nullopt;
    QByteArray bytes;
    const qint64 bound = options.maxBytes >= 0 ? options.maxBytes : std::numeric_limits<qint64>::max() - 1;
    // The size is only a hint for the allocation; the loop below reads until the end whatever it
    // said.
    bytes.reserve(qsizetype(std::min<qint64>(opened.size, bound)));
    char buffer[65536];
    for (;;) {
        const qint64 n = opened.file->read(buffer, sizeof buffer);
        if (n < 0) {
            if (refusal) *refusal = Refusal::Failed;
            if (error) *error = opened.file->errorString();
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so the result never exceeds the bound. With maxBytes 100000, a
        // file that grew from 90000 to 110000 bytes passes `adopt`, then fails here once the reads
        // add up to more than 100000; exactly 100000 is accepted.
        if (qint64(bytes.size()) + n > bound) {
            if (refusal) *refusal = Refusal::TooLarge;
            return std::nullopt;
        }
        bytes.append(buffer, qsizetype(n));
    }
    return bytes;
}

// Looks through the descriptor with pread, which leaves the file position alone; bytes still in
// the QFile's write buffer are not seen. A failed look also counts as true.
bool PlainFile::endsWithLineFeed(QFile& file) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0 || st.st_size == 0) return true;
    char last = 0;
    if (::pread(file.handle(), &last, 1, st.st_size - 1) != 1) return true;
    return last == '\n';
}

// Device and inode change when another file takes the name, and the status-change time moves even
// when a program sets the modification time back.
QByteArray PlainFile::stamp(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    QByteArray out;
    const auto add = [&out](const struct stat& st) {
        for (const qint64 v : {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_mode), qint64(st.st_size),
                               qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                               qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)})
            out += QByteArray::number(v) + ',';
    };
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) return out;
    add(st);
    if (S_ISLNK(st.st_mode)) {
        // A dangling link's stamp ends at this mark, so it changes once the target appears.
        out += '>';
        if (::stat(name.constData(), &st) == 0) add(st);
    }
    return out;
}

namespace {

// mkostemp's six characters.
bool isTempSuffix(const char* s) {
    // A shorter name stops at its terminating zero, which is in none of the ranges, so nothing
    // past it is read.
    for (int i = 0; i < 6; ++i) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return s[6] == '\0';
}

} // namespace

bool PlainFile::replace(const QString& path, const QByteArray& bytes, QString* error) {
    // Beside the target, because rename works only within one file system.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // A fresh name of our own: mkostemp creates it exclusively (never through a link), mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = systemError(errno);
        return false;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        // A write may take only part of the data or be interrupted by a signal; the loop goes on
        // with what is left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= qsizetype(n);
    }
    int code = ok ? 0 : errno;
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        code = errno;
    }
    // Closes in every case, but an earlier error keeps its code.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        // A write that returns 0 need not set errno, so EIO stands in.
        if (error) *error = systemError(code ? code : EIO);
    }
    return ok;
}

QStringList PlainFile::removeLeftovers(const QString& path, qint64 beforeMsecs) {
    QStringList removed;
    const QFileInfo info(path);
    const QByteArray prefix = QFile::encodeName(info.fileName()) + '.';
    const int dirFd =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return removed;
    // On success the stream owns dirFd and closedir closes it; only a failure needs the explicit
    // close.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return removed;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // For "notes.txt", "notes.txt.aB3xY9" matches, while "notes.txt.part" is too short and
        // "notes.txt.tar.gz" has a dot in its suffix.
        if (std::strncmp(name, prefix.constData(), size_t(prefix.size())) != 0 ||
            !isTempSuffix(name + prefix.size()))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // 12 s and 345678901 ns give 12345 ms: kept when beforeMsecs is 12345, removed when it is
        // 12346.
        const qint64 written = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (written >= beforeMsecs) continue;
        if (::unlinkat(dirFd, name, 0) == 0) removed << QFile::decodeName(name);
    }
    ::closedir(dir);
    return removed;
}

} // namespace glimra
