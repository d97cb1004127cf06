// The library store under a running glimra process: a real screenshot folder with its
// "imagelib.gldb", changed behind the app's back the way file managers, crashes and other
// users change it, and the library opened through the app's own URL.
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "library/LibPopover.h"
#include "library/LibViewController.h"
#include "library/ScreenLib.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/RewriteCatcher.h"
#include "support/TestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace glimra;
using namespace glimra::test;

namespace {

const QString storeKey = QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn");

QString shotName(int i) {
    return QStringLiteral("SCR-20240101-%1.png").arg(i, 5, 10, QLatin1Char('0'));
}

// A user with the library on, over a folder of the sandbox.
QString libraryFolder() {
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setLibEnabled(true);
    s.setDefaultFolderURL(folder);
    // Captures are saved into the library folder without the editor.
    s.setAfterGrabSave(true);
    s.setAfterGrabShow(false);
    UserDefaults::standard().synchronize();
    return folder;
}

// `count` fully indexed records, each with its file, except the files of `missing`.
void fillLibrary(const QString& folder, int count, const QSet<int>& missing) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor(0x30, 0x60, 0x90));
        image.save(&buffer, "PNG");
    }
    DataLayer store(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), storeKey);
    QString text;
    for (int i = 0; i < count; ++i) {
        const QString name = shotName(i);
        text += store.encodeRec({{QStringLiteral("filename"), name},
                                 {QStringLiteral("ts"), QString::number(1704100000 + i)},
                                 {QStringLiteral("ocr"), QStringLiteral("~")},
                                 {QStringLiteral("colors"), QStringLiteral("#306090")},
                                 {QStringLiteral("basecolor"), QStringLiteral("#306090")},
                                 {QStringLiteral("width"), QStringLiteral("8")},
                                 {QStringLiteral("height"), QStringLiteral("8")}});
        QFile file(QDir(folder).filePath(name));
        if (missing.contains(i)) {
            file.remove();
        } else if (!file.exists()) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(png);
        }
    }
    store.write(text, false);
}

std::vector<LibRecord> storedRecords(const QString& folder) {
    DataLayer reader(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), storeKey);
    reader.read();
    return reader.records;
}

QString storePath(const QString& folder) {
    return QDir(folder).filePath(QLatin1String(DataLayer::fileName));
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList pngs(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

// One full-screen capture saved into the folder through the running copy that `env` reaches;
// the new file's name, or "" when none appears.
QString captureInto(const QString& folder, const QProcessEnvironment& env = {}) {
    const QStringList before = pngs(folder);
    GlimraProcess second({QStringLiteral("glimra://grab/fullscreen?then=save")}, env);
    if (!second.started || !second.finished(5000)) return QString();
    QString added;
    waitFor(
        [&] {
            for (const QString& name : pngs(folder))
                if (!before.contains(name)) added = name;
            return !added.isEmpty();
        },
        10000);
    return added;
}

bool captureOne(const QString& folder) {
    return !captureInto(folder).isEmpty();
}

std::unique_ptr<GlimraProcess> startLibrary() {
    auto g = std::make_unique<GlimraProcess>();
    EXPECT_TRUE(g->started);
    EXPECT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << g->log.toStdString();
    return g;
}

// What the process printed on its standard output so far (the stopwatch lines).
QByteArray printed(GlimraProcess& g) {
    g.process.setReadChannel(QProcess::StandardOutput);
    return g.process.peek(64 << 20);
}

// A runtime folder of its own: a copy started with it does not find the others' socket and
// runs as a copy of its own, over the same settings and screenshot folder.
QProcessEnvironment ownRuntime(const QString& name) {
    const QString dir = QDir(sandbox()).filePath(name);
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    return env;
}

std::unique_ptr<GlimraProcess> startCopy(const QProcessEnvironment& env, const QStringList& args = {}) {
    auto g = std::make_unique<GlimraProcess>(args, env);
    EXPECT_TRUE(g->started);
    EXPECT_TRUE(g->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << g->log.toStdString();
    return g;
}

// The records of a store file anywhere, read from a copy of it so nothing is left beside it.
std::vector<LibRecord> recordsOfCopy(const QString& path) {
    const QString scratch = QDir(sandbox()).filePath(QStringLiteral("scratch"));
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const QString copy = QDir(scratch).filePath(QLatin1String(DataLayer::fileName));
    if (!QFile::copy(path, copy)) return {};
    DataLayer reader(copy, storeKey);
    reader.read();
    return reader.records;
}

int goneCount(const std::vector<LibRecord>& records) {
    int n = 0;
    for (const LibRecord& r : records)
        n += r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0");
    return n;
}

// Files beside the store named as its rewrites name their new files.
QStringList rewriteLeftovers(const QString& folder) {
    const QRegularExpression pattern(QStringLiteral("^imagelib\\.gldb\\.[A-Za-z0-9]{6}$"));
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        if (pattern.match(name).hasMatch()) out << name;
    return out;
}

QSet<int> allOf(int count) {
    QSet<int> all;
    for (int i = 0; i < count; ++i)
        all.insert(i);
    return all;
}

void quit(GlimraProcess& g) {
    g.signal(SIGTERM);
    ASSERT_TRUE(g.finished(10000)) << g.log.toStdString();
    EXPECT_EQ(g.process.exitStatus(), QProcess::NormalExit) << g.log.toStdString();
    EXPECT_EQ(g.process.exitCode(), 0);
}

} // namespace

// Shots deleted in the file manager: the library opens, marks them, rewrites its store, and
// the process neither crashes nor reads its store more than once.
TEST(LibraryStore, OpensWithShotsDeletedOutsideIt) {
    const QString folder = libraryFolder();
    const QSet<int> missing{3, 400, 1001, 1500, 1999};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fillLibrary(folder, 2000, missing);
        GlimraProcess g({QStringLiteral("glimra://lib")});
        ASSERT_TRUE(g.started);
        ASSERT_TRUE(waitFor(
            [&] { return g.log.count(QStringLiteral("MARKED FOR DELETION")) >= 5 || !g.running(); }, 20000))
            << g.log.toStdString();
        ASSERT_TRUE(g.running()) << g.log.toStdString();
        // The marks reach the store.
        ASSERT_TRUE(waitFor(
            [&] {
                int gone = 0;
                for (const LibRecord& r : storedRecords(folder))
                    if (r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0")) ++gone;
                return gone == 5 || !g.running();
            },
            20000))
            << g.log.toStdString();
        ASSERT_TRUE(g.running()) << g.log.toStdString();
        quit(g);
        const QString out = QString::fromUtf8(g.process.readAllStandardOutput());
        EXPECT_EQ(out.count(QStringLiteral("Read File: ")), 1) << out.toStdString();
        const auto records = storedRecords(folder);
        EXPECT_EQ(records.size(), 2000u);
        for (const LibRecord& r : records) {
            const int i = r.value(QStringLiteral("filename")).mid(13, 5).toInt();
            EXPECT_EQ(r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0"),
                      missing.contains(i))
                << r.value(QStringLiteral("filename")).toStdString();
        }
        if (HasFailure()) break;
    }
}

// A link named like the store: what it points to is never read, written or changed; the user
// hears once why the library started empty, and the store becomes a file of the app's own.
TEST(LibraryStore, ALinkInItsPlaceIsReplacedNotFollowed) {
    const QString folder = libraryFolder();
    const QString elsewhere = QDir(sandbox()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString target = QDir(elsewhere).filePath(QStringLiteral("notes.txt"));
    const QByteArray precious("the user's own notes\n");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(precious);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(target, storePath(folder)));

    auto g = startLibrary();
    ASSERT_TRUE(captureOne(folder)) << g->log.toStdString();
    ASSERT_TRUE(waitFor([&] { return !QFileInfo(storePath(folder)).isSymLink(); }, 20000))
        << g->log.toStdString();
    ASSERT_TRUE(captureOne(folder)) << g->log.toStdString();
    ASSERT_TRUE(waitFor([&] { return storedRecords(folder).size() == 2; }, 20000)) << g->log.toStdString();
    quit(*g);

    EXPECT_EQ(bytesOf(target), precious);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const QFileInfo store(storePath(folder));
    EXPECT_TRUE(store.isFile() && !store.isSymLink());
    EXPECT_EQ(g->log.count(QStringLiteral("is a link to another file, so Glimra did not read it")), 1)
        << g->log.toStdString();
}

// Store files that never end or never open: the library still loads (empty, with the reason
// said) and the process quits at once.
TEST(LibraryStore, SpecialFilesInItsPlaceNeitherHangNorFill) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "is not a regular file"},
        {"link to /dev/zero", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         "is a link to another file"},
        {"sparse 300 MB file",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(qint64(300) << 20);
         },
         "is larger than any library can be"},
    };
    const QString folder = libraryFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(storePath(folder));
        ASSERT_TRUE(c.make(storePath(folder)));
        GlimraProcess g;
        ASSERT_TRUE(g.started);
        ASSERT_TRUE(g.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << g.log.toStdString();
        // Loaded: the library's load reached its end.
        EXPECT_TRUE(waitFor(
            [&] {
                g.process.setReadChannel(QProcess::StandardOutput);
                return g.process.peek(1 << 20).contains("Load Data: ") || !g.running();
            },
            10000))
            << g.log.toStdString();
        quit(g);
        // Said once, with the reason.
        EXPECT_EQ(g.log.count(QStringLiteral("Glimra: the library file was not read: ")), 1)
            << g.log.toStdString();
        EXPECT_TRUE(g.log.contains(QLatin1String(c.reason))) << g.log.toStdString();
    }
}

// An append after a line cut short (a crash or a full disk mid-append) starts on a line of its
// own: the records before it and the new one survive.
TEST(LibraryStore, ACutLineDoesNotTakeTheNextRecordWithIt) {
    const QString folder = libraryFolder();
    fillLibrary(folder, 3, {});
    QFile store(storePath(folder));
    ASSERT_TRUE(store.open(QIODevice::Append));
    DataLayer layer(storePath(folder), storeKey);
    const QString line = layer.encodeRec({{QStringLiteral("filename"), QStringLiteral("SCR-cut.png")}});
    store.write(line.left(line.size() / 2).toUtf8());
    store.close();

    auto g = startLibrary();
    ASSERT_TRUE(captureOne(folder)) << g->log.toStdString();
    ASSERT_TRUE(waitFor([&] { return g->log.contains(QStringLiteral("NOTE: screenshot")); }, 10000));
    // The capture's record is appended: the store then ends in a line feed again.
    ASSERT_TRUE(waitFor([&] { return bytesOf(storePath(folder)).endsWith('\n'); }, 20000))
        << g->log.toStdString();
    quit(*g);
    const auto records = storedRecords(folder);
    QStringList names;
    for (const LibRecord& r : records)
        names << r.value(QStringLiteral("filename"));
    ASSERT_EQ(records.size(), 4u) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(names.mid(0, 3), (QStringList{shotName(0), shotName(1), shotName(2)}));
    EXPECT_TRUE(names.last().startsWith(QStringLiteral("SCR-"))) << names.last().toStdString();
}

// A folder put in the store's place while the app runs: captures go on, and the user is told
// once that the library cannot be written, and why.
TEST(LibraryStore, AFolderInItsPlaceIsToldOnce) {
    const QString folder = libraryFolder();
    fillLibrary(folder, 2, {});
    auto g = startLibrary();
    ASSERT_TRUE(waitFor(
        [&] {
            g->process.setReadChannel(QProcess::StandardOutput);
            return g->process.peek(1 << 20).contains("Load Data: ");
        },
        10000));
    ASSERT_TRUE(QFile::remove(storePath(folder)));
    ASSERT_TRUE(QDir().mkdir(storePath(folder)));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(captureOne(folder)) << g->log.toStdString();
        ASSERT_TRUE(
            waitFor([&] { return g->log.count(QStringLiteral("File Writing Error")) >= 1 + i; }, 20000))
            << g->log.toStdString();
    }
    quit(*g);
    EXPECT_EQ(g->log.count(QStringLiteral("cannot be read or written: \"") + storePath(folder) +
                           QStringLiteral("\" is a folder")),
              1)
        << g->log.toStdString();
    EXPECT_TRUE(QFileInfo(storePath(folder)).isDir());
}

// The library window says in its message area why the library it shows is empty.
TEST(LibraryStore, TheWindowSaysWhyALinkedStoreWasNotRead) {
    const QString folder = libraryFolder();
    const QString target = QDir(sandbox()).filePath(QStringLiteral("someone-elses.gldb"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(target, storePath(folder)));
    ScreenLib& lib = ScreenLib::makeShared(folder);
    QStringList told;
    lib.warn = [&](const QString& title, const QString&) { told << title; };
    LibPopover::install();
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    popover.showLibraryPopover(QRect(1800, 0, 24, 24));
    ASSERT_TRUE(waitFor([&] { return lib.loaded.load() && c.isBigMsgOn; }, 10000));
    EXPECT_TRUE(c.txMessageLabel->text().contains(QStringLiteral("is a link to another file")))
        << c.txMessageLabel->text().toStdString();
    EXPECT_TRUE(c.txMessageLabel->isVisible());
    spin(200);
    EXPECT_EQ(told, QStringList{QStringLiteral("Glimra: the library file was not read")});
    popover.closePopover();
}

// A crash (kill -9) after a rewrite of the store was written beside it and before it was put
// in place leaves that whole copy in the screenshot folder. The next start removes it, and
// reads the store itself, not the copy.
TEST(LibraryStore, ACrashMidRewriteLeavesNothingAfterTheNextLoad) {
    const QString folder = libraryFolder();
    constexpr int n = 30000;
    // Every file missing: the first scan marks every record and rewrites the whole store.
    fillLibrary(folder, n, allOf(n));
    const QByteArray before = bytesOf(storePath(folder));
    QString leftover;
    {
        GlimraProcess g({QStringLiteral("glimra://lib")});
        ASSERT_TRUE(g.started);
        // Each record grows by its "gone" mark: the new file is complete past this size.
        RewriteCatcher catcher(storePath(folder), g.process.processId(), before.size() + qint64(n) * 20);
        ASSERT_TRUE(catcher.caught(60000)) << g.log.right(2000).toStdString();
        leftover = catcher.tempPath();
        catcher.kill();
        ASSERT_TRUE(g.finished(10000));
    }
    ASSERT_EQ(rewriteLeftovers(folder), QStringList{QFileInfo(leftover).fileName()});
    EXPECT_EQ(bytesOf(storePath(folder)), before);
    const auto cut = recordsOfCopy(leftover);
    EXPECT_EQ(cut.size(), size_t(n));
    EXPECT_EQ(goneCount(cut), n);

    GlimraProcess again({QStringLiteral("glimra://lib")});
    ASSERT_TRUE(again.started);
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(leftover) || !again.running(); }, 30000))
        << again.log.right(2000).toStdString();
    // The store was read, not the copy: every record is found missing once more.
    ASSERT_TRUE(waitFor(
        [&] { return again.log.count(QStringLiteral("MARKED FOR DELETION")) == n || !again.running(); },
        30000))
        << again.log.right(2000).toStdString();
    ASSERT_TRUE(waitFor([&] { return goneCount(storedRecords(folder)) == n || !again.running(); }, 30000));
    quit(again);
    EXPECT_TRUE(again.log.contains(QStringLiteral("Removed the leftover of an unfinished library save: ") +
                                   QFileInfo(leftover).fileName()))
        << again.log.right(2000).toStdString();
    EXPECT_EQ(rewriteLeftovers(folder), QStringList());
    EXPECT_EQ(storedRecords(folder).size(), size_t(n));
}

// A copy that starts while another copy's rewrite is written but not yet in place waits for
// it instead of removing it as a leftover, and then reads the store that rewrite made.
TEST(LibraryStore, ALoadWaitsForARewriteAnotherCopyHasUnderWay) {
    const QString folder = libraryFolder();
    constexpr int n = 10000;
    fillLibrary(folder, n, allOf(n));
    const QByteArray before = bytesOf(storePath(folder));
    auto first = std::make_unique<GlimraProcess>(QStringList{QStringLiteral("glimra://lib")},
                                                 ownRuntime(QStringLiteral("run-1")));
    ASSERT_TRUE(first->started);
    RewriteCatcher catcher(storePath(folder), first->process.processId(), before.size() + qint64(n) * 20);
    ASSERT_TRUE(catcher.caught(60000)) << first->log.right(2000).toStdString();
    const QString underWay = catcher.tempPath();

    auto second = startCopy(ownRuntime(QStringLiteral("run-2")), {QStringLiteral("glimra://lib")});
    EXPECT_TRUE(second->saw(
        QStringLiteral("Waiting for another copy of Glimra to finish with the library file"), 20000))
        << second->log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(underWay));
    catcher.release();

    ASSERT_TRUE(waitFor([&] { return printed(*second).contains("Load Data: "); }, 30000))
        << second->log.right(2000).toStdString();
    ASSERT_TRUE(waitFor([&] { return goneCount(storedRecords(folder)) == n; }, 30000))
        << first->log.right(2000).toStdString();
    quit(*second);
    quit(*first);
    EXPECT_FALSE(first->log.contains(QStringLiteral("File Writing Error")))
        << first->log.right(2000).toStdString();
    // The second copy read the rewritten store: it found nothing more to mark.
    EXPECT_EQ(second->log.count(QStringLiteral("MARKED FOR DELETION")), 0);
    EXPECT_FALSE(QFileInfo::exists(underWay));
    EXPECT_EQ(rewriteLeftovers(folder), QStringList());
}

// Two copies on one screenshot folder (two sessions of one user): a rewrite by one keeps the
// shots the other saved, and marks the one deleted outside whichever copy saved it.
TEST(LibraryStore, TwoCopiesOnOneFolderKeepEachOthersShots) {
    const QString folder = libraryFolder();
    const QProcessEnvironment one = ownRuntime(QStringLiteral("run-1"));
    const QProcessEnvironment two = ownRuntime(QStringLiteral("run-2"));
    auto first = startCopy(one);
    auto second = startCopy(two);
    QStringList ofFirst, ofSecond;
    for (int i = 0; i < 5; ++i) {
        ofFirst << captureInto(folder, one);
        ASSERT_FALSE(ofFirst.last().isEmpty()) << first->log.toStdString();
        ofSecond << captureInto(folder, two);
        ASSERT_FALSE(ofSecond.last().isEmpty()) << second->log.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return storedRecords(folder).size() == 10; }, 30000))
        << storedRecords(folder).size();

    const QStringList deleted{ofFirst[2], ofSecond[3]};
    for (const QString& name : deleted)
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
    GlimraProcess open({QStringLiteral("glimra://lib")}, one);
    ASSERT_TRUE(open.finished(5000));
    EXPECT_TRUE(waitFor([&] { return goneCount(storedRecords(folder)) == 2; }, 20000))
        << first->log.right(2000).toStdString();
    quit(*first);
    quit(*second);

    QStringList stored;
    for (const LibRecord& r : storedRecords(folder)) {
        const QString name = r.value(QStringLiteral("filename"));
        stored << name;
        EXPECT_EQ(r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0"),
                  deleted.contains(name))
            << name.toStdString();
    }
    stored.sort();
    QStringList all = ofFirst + ofSecond;
    all.sort();
    EXPECT_EQ(stored.join(QLatin1Char(' ')).toStdString(), all.join(QLatin1Char(' ')).toStdString());
}

// A copy that saves a shot while another copy is between writing its rewrite and putting it in
// place: the append waits for the rewrite and goes into the new store.
TEST(LibraryStore, AnAppendWhileAnotherCopyRewritesIsKept) {
    const QString folder = libraryFolder();
    constexpr int n = 10000;
    fillLibrary(folder, n, allOf(n));
    const QProcessEnvironment one = ownRuntime(QStringLiteral("run-1"));
    const QProcessEnvironment two = ownRuntime(QStringLiteral("run-2"));
    auto first = startCopy(one);
    auto second = startCopy(two);
    for (GlimraProcess* g : {first.get(), second.get()})
        ASSERT_TRUE(waitFor([&] { return printed(*g).contains("Load Data: "); }, 20000))
            << g->log.toStdString();

    // Opening the library, the first copy finds every file missing and rewrites the store.
    const QByteArray before = bytesOf(storePath(folder));
    RewriteCatcher catcher(storePath(folder), first->process.processId(), before.size() + qint64(n) * 20);
    GlimraProcess open({QStringLiteral("glimra://lib")}, one);
    ASSERT_TRUE(open.finished(5000));
    ASSERT_TRUE(catcher.caught(30000)) << first->log.right(2000).toStdString();

    const QString shot = captureInto(folder, two);
    ASSERT_FALSE(shot.isEmpty()) << second->log.toStdString();
    // The second copy has its record and is at the store: waiting for the lock, or (without
    // one) already writing into the file the rewrite is about to replace.
    EXPECT_TRUE(waitFor(
        [&] {
            return second->log.contains(QStringLiteral("Waiting for another copy of Glimra")) ||
                   bytesOf(storePath(folder)) != before;
        },
        20000))
        << second->log.toStdString();
    catcher.release();

    const auto has = [&](const QString& name) {
        for (const LibRecord& r : storedRecords(folder))
            if (r.value(QStringLiteral("filename")) == name) return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return goneCount(storedRecords(folder)) == n; }, 20000))
        << first->log.right(2000).toStdString();
    quit(*first);
    quit(*second);
    const auto records = storedRecords(folder);
    EXPECT_EQ(records.size(), size_t(n + 1));
    EXPECT_TRUE(has(shot));
}

// A store written by the build before copies took turns with it (appends and a rewrite of its
// own): it loads whole, and the rewrite that marks its shots missing keeps every other value
// and the sealed form of every line.
TEST(LibraryStore, AStoreWrittenBeforeStillLoads) {
    const QString folder = libraryFolder();
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(GLIMRA_TEST_FIXTURES "/library-store/imagelib.gldb"), storePath(folder)));
    ASSERT_TRUE(QFile::setPermissions(storePath(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto before = storedRecords(folder);
    ASSERT_EQ(before.size(), 5u);
    ASSERT_EQ(goneCount(before), 1);

    GlimraProcess g({QStringLiteral("glimra://lib")});
    ASSERT_TRUE(g.started);
    ASSERT_TRUE(waitFor([&] { return goneCount(storedRecords(folder)) == 5 || !g.running(); }, 20000))
        << g.log.toStdString();
    quit(g);

    const auto after = storedRecords(folder);
    ASSERT_EQ(after.size(), before.size());
    const auto withoutGone = [](LibRecord r) {
        r.remove(QStringLiteral("gone"));
        return r;
    };
    for (const LibRecord& old : before) {
        const QString name = old.value(QStringLiteral("filename"));
        SCOPED_TRACE(name.toStdString());
        const auto now = std::find_if(after.begin(), after.end(), [&](const LibRecord& r) {
            return r.value(QStringLiteral("filename")) == name;
        });
        ASSERT_NE(now, after.end());
        EXPECT_EQ(withoutGone(*now), withoutGone(old));
        if (old.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0"))
            EXPECT_EQ(now->value(QStringLiteral("gone")), old.value(QStringLiteral("gone")));
        EXPECT_FALSE(old.value(QStringLiteral("ocr")).isEmpty());
    }
    const QList<QByteArray> lines = bytesOf(storePath(folder)).split('\n');
    ASSERT_EQ(lines.size(), 6); // five lines, each with its line feed
    for (qsizetype i = 0; i < 5; ++i) {
        const auto box = QByteArray::fromBase64Encoding(lines[i], QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_TRUE(box && box.decoded.size() >= 28) << lines[i].toStdString();
    }
}
