/*
 * Checks a key-value store kept in a JSON file, both through the store's own calls and by parsing
 * the file separately with readFile. Each case works on its own path under the sandbox, so no test
 * reads what another wrote. Values are set, synchronized and then read back, in the first test
 * through a second store on the same path. The damage tests also install a static corruption
 * reporter whose lambda writes to a local, so it must be set back to null before that local goes
 * away.
 */
#include "platform/UserDefaults.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Builds only the path, with the name as a directory: "typed" gives typed/defaults.json inside the
// sandbox. The directory is not created here, so a test that writes the file before the store does
// must make it first.
QString freshPath(const char* name) { return test::sandbox() + QStringLiteral("/") + QLatin1String(name) + "/defaults.json"; }

// A missing, unreadable or half-written file gives an empty object, since object() of a null
// document is empty. That lets a test poll this before the file exists, but a lost key and a lost
// file look alike to the caller.
QJsonObject readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(UserDefaults, TypedValuesRoundTripThroughTheJsonFile) {
    const QString path = freshPath("typed");
    {
        // The block ends this store before the second one opens, so the values read later have to
        // come from the file and not from memory.
        UserDefaults d(path);
        d.setString(QStringLiteral("s"), QStringLiteral("text"));
        // Needs more than 32 bits, so a narrowing to int anywhere on the way would show.
        d.setInteger(QStringLiteral("i"), 1234567890123LL);
        d.setDouble(QStringLiteral("d"), 0.25);
        d.setBool(QStringLiteral("b"), true);
        // The length is given because the first byte is zero and would end a C string at once.
        d.setData(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        d.setObject(QStringLiteral("a"), QVariantList{1, QStringLiteral("x"), false});
        d.setObject(QStringLiteral("m"), QVariantMap{{QStringLiteral("k"), 2}});
        d.setString(QStringLiteral("Glimra.ObjArrow: size"), QStringLiteral("3"));
        d.synchronize();
    }
    const QJsonObject file = readFile(path);
    // Bytes are stored as base64 inside an object with the key $data, which sets them apart from
    // plain text. 00 01 ff splits into the six-bit groups 0, 0, 7 and 63, hence A, A, H and /.
    EXPECT_EQ(file.value("data").toObject().value("$data").toString(), QStringLiteral("AAH/"));
    EXPECT_EQ(file.value("i").toInteger(), 1234567890123LL);

    UserDefaults d(path);
    EXPECT_EQ(d.string(QStringLiteral("s")), QStringLiteral("text"));
    EXPECT_EQ(d.integer(QStringLiteral("i")), 1234567890123LL);
    EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("d")), 0.25);
    EXPECT_TRUE(d.boolean(QStringLiteral("b")));
    EXPECT_EQ(d.data(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.array(QStringLiteral("a"))->size(), 3);
    EXPECT_EQ(d.dictionary(QStringLiteral("m"))->value(QStringLiteral("k")).toInt(), 2);
    EXPECT_EQ(d.string(QStringLiteral("Glimra.ObjArrow: size")), QStringLiteral("3"));
    // Conversions of the typed reads.
    EXPECT_EQ(d.string(QStringLiteral("i")), QStringLiteral("1234567890123"));
    // Text that is no number reads as 0 and a missing key as false, while bytes read as a string
    // give no value at all.
    EXPECT_EQ(d.integer(QStringLiteral("s")), 0);
    EXPECT_FALSE(d.boolean(QStringLiteral("missing")));
    EXPECT_FALSE(d.string(QStringLiteral("data")).has_value());
}

TEST(UserDefaults, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    const QString path = freshPath("corrupt");
    // QFile does not create directories, and no store has run on this path yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The uid pair is complete and only what follows is broken, so the hasObject check below
        // proves that nothing is salvaged from a damaged file.
        f.write("{\"uid\": \"abc\", broken");
    }
    QString reported;
    // Must be in place before the store is built: it is cleared straight after the constructor, so
    // only a report made during construction can fill the string.
    UserDefaults::setCorruptionReporter([&](const QString& movedTo) { reported = movedTo; });
    UserDefaults d(path);
    UserDefaults::setCorruptionReporter(nullptr);
    EXPECT_FALSE(d.hasObject(QStringLiteral("uid")));
    ASSERT_FALSE(reported.isEmpty());
    QFile aside(reported);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"uid\": \"abc\", broken"));
    EXPECT_TRUE(QFileInfo(reported).fileName().startsWith(QStringLiteral("defaults.json.corrupt-")));

    // The path must be usable again once the damaged file has gone aside.
    d.setString(QStringLiteral("after"), QStringLiteral("ok"));
    d.synchronize();
    EXPECT_EQ(readFile(path).value("after").toString(), QStringLiteral("ok"));
}

TEST(UserDefaults, TwoProcessesWritingDifferentKeysKeepBoth) {
    const QString path = freshPath("shared");
    const QString writer = QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-defaults-writer");
    QProcess a, b;
    // Both writers start before either is waited for, so their writes can overlap. A store that
    // wrote out only its own memory would drop the other's keys.
    a.start(writer, {path, QStringLiteral("a"), QStringLiteral("60")});
    b.start(writer, {path, QStringLiteral("b"), QStringLiteral("60")});
    ASSERT_TRUE(a.waitForFinished(30000));
    ASSERT_TRUE(b.waitForFinished(30000));
    ASSERT_EQ(a.exitCode(), 0);
    ASSERT_EQ(b.exitCode(), 0);
    const QJsonObject file = readFile(path);
    for (int i = 0; i < 60; ++i) {
        // The default of -1 tells a lost key from the stored 0 of a0 and b0.
        EXPECT_EQ(file.value(QStringLiteral("a%1").arg(i)).toInt(-1), i) << i;
        EXPECT_EQ(file.value(QStringLiteral("b%1").arg(i)).toInt(-1), i) << i;
    }
}

TEST(UserDefaults, WritesReachTheDiskWithoutAnExplicitSync) {
    const QString path = freshPath("timer");
    // The store stays alive through the whole wait, so a write made on destruction could not
    // satisfy the check.
    UserDefaults d(path);
    d.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_TRUE(test::waitFor([&] { return readFile(path).value("k").toString() == QLatin1String("v"); }, 3000));
}

TEST(UserDefaults, AFileDamagedWhileOpenIsKeptAsideAndTheStoreWritesItsKeysBack) {
    // Whether the next write-back has a change of its own or only rereads the file.
    for (const bool change : {true, false}) {
        const QString path = freshPath(change ? "damaged-write" : "damaged-read");
        // A list rather than a string, so that a second report would be counted and not overwrite
        // the first.
        QStringList reported;
        UserDefaults::setCorruptionReporter([&](const QString& movedTo) { reported << movedTo; });
        {
            UserDefaults d(path);
            d.setString(QStringLiteral("saveFormat"), QStringLiteral("JPEG"));
            d.setBool(QStringLiteral("libEnabled"), true);
            d.setData(QStringLiteral("folder"), QByteArray("/home/u/Shots"));
            d.synchronize();
            test::spin(20); // a later modification time than the store's own write
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("{\"broken\": ");
            }
            if (change) d.setInteger(QStringLiteral("localEventCounter"), 11);
            d.synchronize();
            // Called twice on purpose: the two together must set the file aside once, as the count
            // of one below demands, and must not lose the keys again.
            d.synchronize();
            EXPECT_EQ(d.string(QStringLiteral("saveFormat")), QStringLiteral("JPEG")) << change;
            EXPECT_TRUE(d.boolean(QStringLiteral("libEnabled"))) << change;
        }
        // Cleared only after the store is gone, so a report made during its destruction would
        // count too.
        UserDefaults::setCorruptionReporter(nullptr);
        const QJsonObject file = readFile(path);
        EXPECT_EQ(file.value("saveFormat").toString(), QStringLiteral("JPEG")) << change;
        EXPECT_TRUE(file.value("libEnabled").toBool()) << change;
        EXPECT_EQ(file.value("folder").toObject().value("$data").toString(),
                  QString::fromLatin1(QByteArray("/home/u/Shots").toBase64()))
            << change;
        // Without a change the key must be absent, which -1 shows.
        EXPECT_EQ(file.value("localEventCounter").toInt(-1), change ? 11 : -1);
        ASSERT_EQ(reported.size(), 1) << change;
        EXPECT_TRUE(QFileInfo(reported[0]).fileName().startsWith(QStringLiteral("defaults.json.corrupt-")));
        QFile aside(reported[0]);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << change;
        EXPECT_EQ(aside.readAll(), QByteArray("{\"broken\": "));
    }
}

// Another program leaves a folder where the file was, before the store opens it or while it is
// open: the folder goes aside whole, and the file holds the store's keys again.
TEST(UserDefaults, AFolderInPlaceOfTheFileIsMovedAsideAndTheStoreWritesItsKeysBack) {
    for (const bool whileOpen : {false, true}) {
        SCOPED_TRACE(whileOpen ? "while open" : "before opening");
        const QString path = freshPath(whileOpen ? "folder-while-open" : "folder-before");
        auto makeFolder = [&] {
            // mkpath cannot make a directory where a file stands. Before the store opens there is
            // nothing to remove, and mkpath then creates the parents as well.
            QFile::remove(path);
            ASSERT_TRUE(QDir().mkpath(path));
            QFile inside(path + QStringLiteral("/note.txt"));
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            inside.write("someone's file");
        };
        QStringList reported;
        UserDefaults::setCorruptionReporter([&](const QString& movedTo) { reported << movedTo; });
        if (!whileOpen) makeFolder();
        {
            UserDefaults d(path);
            d.setString(QStringLiteral("saveFormat"), QStringLiteral("JPEG"));
            // With the folder there from the start, this single synchronize has to be enough to
            // leave a proper file.
            d.synchronize();
            if (whileOpen) {
                makeFolder();
                d.setInteger(QStringLiteral("localEventCounter"), 11);
                d.synchronize();
                d.synchronize();
            }
            EXPECT_EQ(d.string(QStringLiteral("saveFormat")), QStringLiteral("JPEG"));
        }
        UserDefaults::setCorruptionReporter(nullptr);
        // Checked first because readFile gives an empty object for a folder, which would pass for
        // lost keys.
        ASSERT_TRUE(QFileInfo(path).isFile());
        const QJsonObject file = readFile(path);
        EXPECT_EQ(file.value("saveFormat").toString(), QStringLiteral("JPEG"));
        EXPECT_EQ(file.value("localEventCounter").toInt(-1), whileOpen ? 11 : -1);
        // Said once, naming where the folder went; the folder keeps what it held.
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(QFileInfo(reported[0]).isDir());
        EXPECT_TRUE(QFileInfo(reported[0]).fileName().startsWith(QStringLiteral("defaults.json.corrupt-")));
        QFile inside(reported[0] + QStringLiteral("/note.txt"));
        ASSERT_TRUE(inside.open(QIODevice::ReadOnly));
        EXPECT_EQ(inside.readAll(), QByteArray("someone's file"));
    }
}
