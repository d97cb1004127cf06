/*
 * Checks how a later copy of the program finds the first one through a local socket and hands its
 * messages over. Both copies are usually two SingleInstance objects in this process: the first
 * takes the primary role and sets onMessages, the second calls start() with messages, and the
 * returned role and the note tell how it went. Other tests put a foreign listener in the first
 * copy's place, or send hand-made bytes to it. Each test uses a folder of its own, because the
 * folder's owner and mode decide whether the socket in it is used.
 */
#include "platform/SingleInstance.h"

#include "support/TestUtil.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimra;

namespace {

const QStringList secretMessages{QStringLiteral("glimra://settings/token=s3cret")};

// The mode is set with chmod, which the umask does not touch, so a folder asked for with 0777
// really is open to everyone.
QString folder(const QString& name, mode_t mode) {
    const QString path = test::sandbox() + QStringLiteral("/runtime/") + name;
    QDir().mkpath(path);
    chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

} // namespace

TEST(SingleInstance, NothingIsHandedThroughAFolderOthersCouldUse) {
    // The link leads to a private folder of ours, so only the link itself can be the reason for
    // refusing it.
    const QString linkTarget = folder(QStringLiteral("target"), 0700);
    const QString link = test::sandbox() + QStringLiteral("/runtime/link");
    ASSERT_TRUE(QFile::link(linkTarget, link));
    const QString notAFolder = test::sandbox() + QStringLiteral("/runtime/file");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    const QString foreign = folder(QStringLiteral("foreign"), 0700);
    // Only root can give a folder away. For other users the last case below becomes one more
    // folder with too open a mode.
    const bool root = getuid() == 0;
    if (root) {
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    // The text in why must appear in the note, so a folder refused for the wrong reason fails too.
    const struct {
        QString folder;
        const char* why;
    } cases[] = {
        {folder(QStringLiteral("open"), 0777), "others may use it"},
        {folder(QStringLiteral("readable"), 0750), "others may use it"},
        {link, "it is a symbolic link"},
        {notAFolder, "it is not a folder"},
        {root ? foreign : folder(QStringLiteral("open2"), 0707),
         root ? "it belongs to another user" : "others"},
    };
    for (const auto& c : cases) {
        // Someone listens there already; a copy that trusted the socket would hand it the token.
        const QString path = c.folder + QStringLiteral("/glimra.sock");
        QLocalServer squatter;
        // This cannot succeed below a plain file, so the check for connections further down is
        // made only where someone really listens.
        const bool listening = squatter.listen(path);
        SingleInstance instance(path);
        // A folder that is refused does not stop the program: the copy goes on as a primary one
        // and explains itself in the note.
        EXPECT_EQ(instance.start(secretMessages, 500), SingleInstance::Role::Primary) << c.why;
        EXPECT_TRUE(instance.note.contains(QLatin1String(c.why))) << instance.note.toStdString();
        // A connection made by mistake needs a moment to show up at the listener. Without the
        // pause the check below could pass too early.
        test::spin(50);
        if (listening) {
            EXPECT_FALSE(squatter.hasPendingConnections()) << c.why;
        }
    }
    // A private folder of ours is trusted.
    const QString path = folder(QStringLiteral("private"), 0700) + QStringLiteral("/glimra.sock");
    SingleInstance first(path);
    EXPECT_EQ(first.start({}, 500), SingleInstance::Role::Primary);
    EXPECT_TRUE(first.note.isEmpty()) << first.note.toStdString();
}

TEST(SingleInstance, AListenerOfAnotherUserGetsNothing) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // The other user listens in a folder of its own; its socket is then moved into our private
    // folder, so only the check of who listens can tell.
    // Outside the sandbox, which the other user cannot enter.
    QByteArray theirs = "/tmp/glimra-peer-XXXXXX";
    // mkdtemp writes the final name into the buffer itself, so theirs holds the real path
    // afterwards.
    ASSERT_TRUE(mkdtemp(theirs.data()));
    // mkdtemp makes the folder for its owner only, and the child must be able to create its socket
    // there under the other user id.
    chmod(theirs.constData(), 0777);
    const QByteArray theirPath = theirs + "/s";
    const QString path = folder(QStringLiteral("ours"), 0700) + QStringLiteral("/glimra.sock");
    // The child reports through this pipe how many bytes it received.
    int received[2];
    ASSERT_EQ(pipe(received), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child uses only plain system calls and paths made before the fork, and leaves with
    // _exit, so that it never runs the parent's tests or exit handlers a second time.
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated even if
        // it is cut.
        std::strncpy(address.sun_path, theirPath.constData(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            _exit(3);
        const int peer = accept(fd, nullptr, nullptr);
        char buffer[4096];
        long total = 0;
        // The loop ends when the other side closes the connection, so a total of 0 means connected
        // and closed without a byte.
        for (long n; (n = read(peer, buffer, sizeof buffer)) > 0;)
            total += n;
        (void)!write(received[1], &total, sizeof total);
        _exit(0);
    }
    // The child then holds the only writing end. If it exits early, the read below returns 0 and
    // does not wait for ever.
    close(received[1]);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(QFile::decodeName(theirPath)); }, 3000));
    // The listener stays attached to the socket file when the file is renamed. rename() does not
    // cross file systems, so the sandbox and /tmp must be on the same one.
    ASSERT_EQ(rename(theirPath.constData(), QFile::encodeName(path).constData()), 0);

    SingleInstance instance(path);
    const SingleInstance::Role role = instance.start(secretMessages, 1000);
    // Starts at -1 so that a report that never came cannot be taken for a count of 0.
    long total = -1;
    EXPECT_EQ(read(received[0], &total, sizeof total), long(sizeof total));
    close(received[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie.
    waitpid(child, &status, 0);
    EXPECT_EQ(total, 0); // it saw the connection and nothing on it
    EXPECT_EQ(role, SingleInstance::Role::Primary);
    EXPECT_TRUE(instance.note.contains(QLatin1String("Another user"))) << instance.note.toStdString();
    rmdir(theirs.constData());
}

TEST(SingleInstance, AMessageTooLargeIsReportedNotSent) {
    const QString path = folder(QStringLiteral("large"), 0700) + QStringLiteral("/glimra.sock");
    SingleInstance first(path);
    ASSERT_EQ(first.start({}, 500), SingleInstance::Role::Primary);
    QStringList handed;
    first.onMessages = [&](const QStringList& m, int) { handed << m; };
    // Text goes over as UTF-16: 600 000 characters are 1.2 MB.
    const QStringList large(6, QString(100000, QLatin1Char('a')));
    SingleInstance second(path);
    // The running copy is there and trusted, so the second neither becomes primary nor counts as
    // having delivered: it gets a role of its own for this.
    EXPECT_EQ(second.start(large, 500), SingleInstance::Role::HandOffFailed);
    EXPECT_TRUE(second.note.contains(QLatin1String("too large"))) << second.note.toStdString();
    // Gives anything sent in spite of the refusal time to arrive before the list is checked.
    test::spin(100);
    EXPECT_TRUE(handed.isEmpty());
}

TEST(SingleInstance, TheFallbackFolderIsPrivateRecordedAndMadeAgainWhenSpoilt) {
    // The runtime folder is open to others, and another user took the temporary name.
    const QString runtime = folder(QStringLiteral("open-runtime"), 0755);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString taken = QDir::tempPath() + QStringLiteral("/glimra-") + QString::number(getuid()) +
                          QStringLiteral("-instance");
    // The folder is made in advance with mode 0777, so the function can neither use it as it is
    // nor create it, and has to choose another name.
    QDir().mkpath(taken);
    chmod(QFile::encodeName(taken).constData(), 0777);

    const QString path = SingleInstance::defaultSocketPath();
    const QString chosen = QFileInfo(path).absolutePath();
    EXPECT_FALSE(path.startsWith(runtime)) << path.toStdString();
    EXPECT_NE(chosen, taken);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a good folder would fail the S_ISDIR
    // check.
    ASSERT_EQ(lstat(QFile::encodeName(chosen).constData(), &st), 0) << chosen.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask removes the bits for the file type and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    // The next copy finds the same folder.
    EXPECT_EQ(SingleInstance::defaultSocketPath(), path);
    // And a copy there takes the messages of a later one.
    SingleInstance first(path);
    ASSERT_EQ(first.start({}, 500), SingleInstance::Role::Primary);
    EXPECT_TRUE(first.listening());
    QStringList handed;
    first.onMessages = [&](const QStringList& m, int) { handed << m; };
    // The path is asked for again here, as a separately started copy would do, so the hand-over
    // also depends on the recorded folder being found.
    SingleInstance second(SingleInstance::defaultSocketPath());
    EXPECT_EQ(second.start({QStringLiteral("glimra://show")}, 2000), SingleInstance::Role::Secondary);
    EXPECT_TRUE(test::waitFor([&] { return !handed.isEmpty(); }, 3000));

    // A recorded folder that went (a cleaner of the temporary folder) or was opened up is
    // replaced with a new one.
    const struct {
        const char* what;
        std::function<void(const QString&)> spoil;
    } cases[] = {
        {"removed", [](const QString& f) { QDir(f).removeRecursively(); }},
        {"opened to others", [](const QString& f) { chmod(QFile::encodeName(f).constData(), 0777); }},
    };
    for (const auto& c : cases) {
        // In the second round this is the replacement made in the first, so a replacement can
        // itself be replaced.
        const QString before = QFileInfo(SingleInstance::defaultSocketPath()).absolutePath();
        c.spoil(before);
        // Asking for the path is what checks the recorded folder and makes a new one if it no
        // longer serves.
        const QString after = QFileInfo(SingleInstance::defaultSocketPath()).absolutePath();
        EXPECT_NE(after, before) << c.what;
        ASSERT_EQ(lstat(QFile::encodeName(after).constData(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
        // One more call must give the same folder, which shows that the replacement was recorded
        // and not just made for a single answer.
        EXPECT_EQ(QFileInfo(SingleInstance::defaultSocketPath()).absolutePath(), after) << c.what;
    }
}

namespace {

QByteArray bigEndian(quint32 value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// A text as the later copy's stream writes it: its length in bytes, then UTF-16, big-endian.
QByteArray text(const QString& s) {
    // The text "a" becomes 00 00 00 02 00 61. Each character is first written as four bytes, of
    // which the last two are its UTF-16 unit.
    QByteArray out = bigEndian(quint32(s.size() * 2));
    for (const QChar c : s)
        out += bigEndian(c.unicode()).right(2);
    return out;
}

// The length does not count its own four bytes: the payload "ab" becomes 00 00 00 02 61 62.
QByteArray frame(const QByteArray& payload) {
    return bigEndian(quint32(payload.size())) + payload;
}

// Sends one frame as any local program could and waits for the running copy's answer: true when
// it acknowledged the message, false when it closed the connection without one.
std::optional<bool> sendRaw(const QString& path, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(path);
    // No value means that there was no connection or no answer in time, so a receiver that hangs
    // is not mistaken for one that refused.
    if (!socket.waitForConnected(2000)) return std::nullopt;
    socket.write(bytes);
    socket.flush();
    // Closed at once, well before the few seconds a connection may take to deliver.
    const bool answered = test::waitFor(
        [&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; }, 2000);
    if (!answered) return std::nullopt;
    char reply = 0;
    // When the connection was closed without a byte, getChar fails and the result is false. A byte
    // other than the acknowledgement counts as false too.
    return socket.getChar(&reply) && reply == '\x06';
}

// This process's most resident memory since the last reset, in megabytes.
qint64 peakMegabytes() {
    // The kernel gives the peak in kB: a line with "VmHWM: 20480 kB" yields 20480 / 1024 = 20.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}

// Writing 5 sets the peak back to the present use. Otherwise an earlier, higher peak would hide a
// large allocation made later.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace

TEST(SingleInstance, AMessageWhoseCountsDoNotMatchItsBytesIsClosedUnread) {
    const QString path = folder(QStringLiteral("counts"), 0700) + QStringLiteral("/glimra.sock");
    SingleInstance first(path);
    ASSERT_EQ(first.start({}, 500), SingleInstance::Role::Primary);
    QList<QStringList> handed;
    first.onMessages = [&](const QStringList& m, int) { handed << m; };
    // A payload is a count of texts followed by the texts, each with its own length. The outer
    // length is right in every case, so only the inner numbers are false. "Two texts declared, one
    // sent" has 4 + 4 + 26 = 34 bytes, which end where the second text should begin.
    const struct {
        const char* what;
        QByteArray payload;
    } bad[] = {
        {"a count of 0xFFFFFFFF and nothing after it", bigEndian(0xFFFFFFFFu)},
        {"a count of 0x7FFFFFFF and one text", bigEndian(0x7FFFFFFFu) + text(QStringLiteral("a"))},
        {"two texts declared, one sent", bigEndian(2) + text(QStringLiteral("glimra://show"))},
        {"a text longer than the message", bigEndian(1) + bigEndian(0x7FFFFFFEu) + "ab"},
        {"a text of an odd number of bytes", bigEndian(1) + bigEndian(3) + "abc"},
        {"bytes after the last text", bigEndian(1) + text(QStringLiteral("glimra://show")) + "x"},
        {"less than a count", QByteArray("ab")},
    };
    for (const auto& c : bad) {
        resetPeak();
        const qint64 before = peakMegabytes();
        // The answer must be a closed connection without an acknowledgement, so that the sender
        // does not believe its message arrived.
        EXPECT_EQ(sendRaw(path, frame(c.payload)), std::optional<bool>(false)) << c.what;
        test::spin(50);
        EXPECT_TRUE(handed.isEmpty()) << c.what;
        // A message of a few bytes costs a few bytes, not room for the texts it claims.
        EXPECT_LT(peakMegabytes() - before, 8) << c.what;
    }
    // What a later copy writes still arrives whole: null and empty texts, and any characters.
    const QStringList messages{
        QStringLiteral("glimra://show"), QString(), QStringLiteral(""),
        QString::fromUtf8("/tmp/Bildschirmfoto \xc3\xa4\xe2\x80\x94\xf0\x9f\x93\xb7.png")};
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        // The version fixes the byte format, so the payload does not change with the Qt release
        // the test is built with.
        out.setVersion(QDataStream::Qt_6_4);
        out << messages;
    }
    EXPECT_EQ(sendRaw(path, frame(payload)), std::optional<bool>(true));
    ASSERT_TRUE(test::waitFor([&] { return !handed.isEmpty(); }, 2000));
    // A count of exactly one also shows that none of the bad messages was delivered late.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first(), messages);
    // Qt treats a null and an empty QString as equal, so the comparison above cannot tell whether
    // the null text stayed null.
    EXPECT_TRUE(handed.first().at(1).isNull());
    SingleInstance second(path);
    // A later copy without messages still reports to the first, which gets an empty list and so
    // learns that it was started again.
    EXPECT_EQ(second.start({}, 2000), SingleInstance::Role::Secondary);
    EXPECT_TRUE(test::waitFor([&] { return handed.size() == 2; }, 2000));
    // value() gives an empty list when the index is missing, where at() would abort. The wait
    // above is what proves that the second delivery came.
    EXPECT_EQ(handed.value(1), QStringList());
}

TEST(SingleInstance, AHandOverDeliversABoundedNumberOfMessagesAndCountsTheRest) {
    const QString path = folder(QStringLiteral("many"), 0700) + QStringLiteral("/glimra.sock");
    SingleInstance first(path);
    ASSERT_EQ(first.start({}, 500), SingleInstance::Role::Primary);
    // Each entry holds the texts delivered by one hand-over and the number that was left out.
    QList<QPair<QStringList, int>> handed;
    first.onMessages = [&](const QStringList& m, int refused) { handed.append({m, refused}); };
    const int n = SingleInstance::maxMessages;
    const struct {
        // With ten times the limit, n texts arrive and 10n - n = 9n are counted as refused.
        int sent;
        int refused;
    } cases[] = {{n, 0}, {n + 1, 1}, {n * 10, n * 9}};
    for (const auto& c : cases) {
        // The first copy lives through all cases, so without this first() would still be the
        // delivery of the case before.
        handed.clear();
        QStringList messages;
        for (int i = 0; i < c.sent; ++i)
            messages << QStringLiteral("glimra://grab/fullscreen?n=%1").arg(i);
        SingleInstance second(path);
        // Going over the limit is no failure for the sender: its role stays Secondary, and only
        // the receiver is told how many were dropped.
        EXPECT_EQ(second.start(messages, 2000), SingleInstance::Role::Secondary) << c.sent;
        ASSERT_TRUE(test::waitFor([&] { return !handed.isEmpty(); }, 2000)) << c.sent;
        // The first ones, in their order.
        EXPECT_EQ(handed.first().first, messages.mid(0, n)) << c.sent;
        EXPECT_EQ(handed.first().second, c.refused) << c.sent;
    }
}
