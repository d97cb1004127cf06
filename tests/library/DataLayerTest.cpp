/*
 * Checks how records are kept in a file of one line each: sealed or plain, appended or rewritten,
 * damaged, refused, or beside leftovers and a lock. Each test gets its own temporary folder, and
 * the path in it is shared by the store under test, the raw byte helpers and a second DataLayer
 * that reads the file back. That reader begins with no records, so what it returns comes from the
 * disk and not from the memory of the store that wrote. Because encodeRec only makes a line and
 * write puts it in the file, a test can cut, alter or mix lines in between.
 */
#include "library/DataLayer.h"

#include "core/Crypti.h"
#include "platform/CryptoBox.h"
#include "support/TestUtil.h"

#include "LibraryFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace glimra;
using glimra::test::oopsCount;

namespace {

const QString storeKey = QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn");

class DataLayerTest : public ::testing::Test {
protected:
    // Only names the file and does not create it, so each test begins without a store on disk. If
    // the assertion fails, gtest skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = QDir(dir.path()).filePath(QStringLiteral("imagelib.gldb"));
    }
    // Opening with WriteOnly truncates, so the bytes become the whole file. The file is closed on
    // return, which puts them within reach of a reader opened next.
    void writeRaw(const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened gives the same empty array as an empty file.
    QByteArray raw() const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    std::vector<LibRecord> readBack(const QString& key = storeKey) const {
        DataLayer reader(file, key);
        reader.read();
        return reader.records;
    }
    QTemporaryDir dir;
    QString file;
};

// The text holds characters JSON has to escape (newline, quotes, backslash, tab) and some beyond
// ASCII. The last key stands for one the library does not know, which has to survive the round
// trip.
LibRecord sample() {
    return {{QStringLiteral("filename"), QStringLiteral("SCR-20240115-kvqe.png")},
            {QStringLiteral("ts"), QStringLiteral("1705316400")},
            {QStringLiteral("ocr"), QStringLiteral("Invoice 42\n\"quoted\" \\ back/slash\ttab Ünïcode 截图")},
            {QStringLiteral("futureKey"), QStringLiteral("kept as is")}};
}

} // namespace

TEST_F(DataLayerTest, SealedLinesRoundTripAndHideTheText) {
    DataLayer store(file, storeKey);
    const LibRecord a = sample();
    const LibRecord b{{QStringLiteral("filename"), QStringLiteral("b.png")}};
    store.write(store.encodeRec(a) + store.encodeRec(b), false);

    const QByteArray bytes = raw();
    const auto perms = QFileInfo(file).permissions();
    EXPECT_TRUE((perms & QFileDevice::ReadOwner) && (perms & QFileDevice::WriteOwner));
    // Under the common umask 022 a plainly created file would be readable by group and others, so
    // the store itself has to narrow the permissions.
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(bytes.endsWith('\n'));
    // Two records give two newlines although the text of the first contains one: inside a line it
    // is escaped and sealed.
    EXPECT_EQ(bytes.count('\n'), 2);
    EXPECT_FALSE(bytes.contains("Invoice"));
    EXPECT_FALSE(bytes.contains("filename"));

    const auto records = readBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], a);
    EXPECT_EQ(records[1], b);
}

TEST_F(DataLayerTest, LineIsNonceCiphertextTagOfTheBareJSON) {
    DataLayer store(file, storeKey);
    const LibRecord rec{{QStringLiteral("filename"), QStringLiteral("a/b.png")}};
    const QString line = store.encodeRec(rec);
    ASSERT_TRUE(line.endsWith(QLatin1Char('\n')));
    // With this option a stray character gives an empty array, which the size check below catches;
    // the default would skip the character silently.
    const QByteArray box =
        QByteArray::fromBase64(line.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray json = "{\"filename\":\"a\\/b.png\"}";
    // The JSON is 23 bytes with its escaped slash and has no newline, so the box is 12 + 23 + 16 =
    // 51 bytes.
    ASSERT_EQ(box.size(), 12 + json.size() + 16);
    const auto key = Crypti::deriveKey(storeKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(CryptoBox::open(*key, box).value_or(QByteArray()), json);
    // A fresh nonce per line: the same record seals differently each time.
    EXPECT_NE(store.encodeRec(rec), line);
}

TEST_F(DataLayerTest, PlainLinesAreReadAndEscapeTheSolidus) {
    const LibRecord rec{{QStringLiteral("filename"), QStringLiteral("a.png")},
                        {QStringLiteral("window"), QStringLiteral("https://example.com/x \"y\"\n")}};
    const QString json = DataLayer::recordJSON(rec);
    EXPECT_EQ(json, QStringLiteral(
                        "{\"filename\":\"a.png\",\"window\":\"https:\\/\\/example.com\\/x \\\"y\\\"\\n\"}"));
    // The newline at the end of the window value is written as backslash and n, so the record
    // still fills exactly one line of the file.
    writeRaw(json.toUtf8() + "\n");
    const auto records = readBack();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], rec);
}

TEST_F(DataLayerTest, DamagedLinesAreDroppedAndTheRestRead) {
    DataLayer store(file, storeKey);
    const QByteArray good =
        store.encodeRec({{QStringLiteral("filename"), QStringLiteral("good.png")}}).toUtf8();
    QByteArray flipped = QByteArray::fromBase64(good.trimmed());
    // The box holds 12 bytes of nonce, 23 of ciphertext and then the tag from byte 35 on, so byte
    // 20 is in the ciphertext. One changed bit there must make the whole line fail.
    flipped[20] = char(flipped[20] ^ 0x01);
    // Shares the path but only encodes; nothing is written through it.
    DataLayer other(file, QStringLiteral("another key of thirty-one chars"));
    const QByteArray foreign =
        other.encodeRec({{QStringLiteral("filename"), QStringLiteral("foreign.png")}}).toUtf8();

    // Taken beforehand and compared as a difference, so that reports made earlier in the same
    // process do not count.
    const int parseErrors = oopsCount(QStringLiteral("JSON Parsing Error"));
    writeRaw(QByteArray("{\"filename\":\"plain.png\",\"ts\":\"5\"}\n") + // accepted
             "{\"ts\":5}\n" +                                            // a number: dropped quietly
             "{\"filename\": broken}\n" +                                // dropped with a report
             flipped.toBase64() + "\n" +                                 // fails authentication
             foreign +                                                   // another key
             "c2hvcnQ=\n" +                                              // too short to be a box
             "not base64 at all!\n" +                                    // neither form
             "\n" + good);
    const auto records = readBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value(QStringLiteral("filename")), QStringLiteral("plain.png"));
    EXPECT_EQ(records[1].value(QStringLiteral("filename")), QStringLiteral("good.png"));
    // Seven of the nine lines are dropped, but only the one that looks like JSON and does not
    // parse adds to this count.
    EXPECT_EQ(oopsCount(QStringLiteral("JSON Parsing Error")), parseErrors + 1);
}

TEST_F(DataLayerTest, CarriageReturnsLoseEveryLine) {
    DataLayer store(file, storeKey);
    QByteArray crlf = store.encodeRec({{QStringLiteral("filename"), QStringLiteral("a.png")}}).toUtf8();
    // Goes in before the final newline, turning the line's ending into CR LF. JSON itself would
    // allow the CR as white space, yet the plain line is expected to be lost as well.
    crlf.insert(crlf.size() - 1, '\r');
    writeRaw(crlf + "{\"filename\":\"b.png\"}\r\n");
    EXPECT_TRUE(readBack().empty());
}

TEST_F(DataLayerTest, WrongKeyReadsNothing) {
    DataLayer store(file, storeKey);
    store.write(store.encodeRec(sample()), false);
    const int parseErrors = oopsCount(QStringLiteral("JSON Parsing Error"));
    // This key differs from the store's in its last character only. A line that cannot be opened
    // must not count as a JSON error either.
    EXPECT_TRUE(readBack(QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJm")).empty());
    EXPECT_EQ(oopsCount(QStringLiteral("JSON Parsing Error")), parseErrors);
}

TEST_F(DataLayerTest, AppendCreatesThenExtends) {
    DataLayer store(file, storeKey);
    store.write(store.encodeRec({{QStringLiteral("filename"), QStringLiteral("1.png")}}), true);
    EXPECT_EQ(raw().count('\n'), 1);
    const QByteArray first = raw();
    store.write(store.encodeRec({{QStringLiteral("filename"), QStringLiteral("2.png")}}), true);
    // Each sealing takes a fresh nonce, so unchanged leading bytes show that the first line was
    // left alone and not sealed again.
    EXPECT_TRUE(raw().startsWith(first));
    const auto records = readBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].value(QStringLiteral("filename")), QStringLiteral("2.png"));
}

TEST_F(DataLayerTest, MissingFileKeepsRecordsAndUnwritableFolderIsReported) {
    DataLayer store(file, storeKey);
    store.records = {{{QStringLiteral("filename"), QStringLiteral("kept.png")}}};
    // No file exists yet: the read must leave the records in memory as they are instead of
    // emptying them.
    store.read();
    ASSERT_EQ(store.records.size(), 1u);

    // A missing folder makes the write fail even for root, which a folder without write permission
    // would not.
    DataLayer nowhere(QDir(dir.path()).filePath(QStringLiteral("no/such/folder/imagelib.gldb")), storeKey);
    nowhere.write(QStringLiteral("x\n"), false);
    const QVariantMap last = glimra::test::lastEvent(QStringLiteral("oops"));
    EXPECT_EQ(last.value(QStringLiteral("function")).toString(), QStringLiteral("write(str:append:)"));
    EXPECT_TRUE(
        last.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("File Writing Error ")));
}

TEST_F(DataLayerTest, RecordsThatCannotBeWrittenGiveNoLine) {
    DataLayer store(file, storeKey);
    // Half of a surrogate pair on its own has no valid UTF-8 form. The result is an empty string,
    // so joining it to other lines adds nothing to the file.
    LibRecord bad{{QStringLiteral("ocr"), QString(QChar(0xD800))}};
    EXPECT_EQ(store.encodeRec(bad), QString());
}

// Appending after a last line cut short starts a new line: the cut line alone is lost, and the
// next full rewrite drops it from the file.
TEST_F(DataLayerTest, AnAppendAfterACutLineStartsItsOwnLine) {
    DataLayer store(file, storeKey);
    const LibRecord a = sample();
    const QString cut = store.encodeRec({{QStringLiteral("filename"), QStringLiteral("cut.png")}});
    // Half of the sealed line, and without its newline, as a write that stopped midway would leave
    // it.
    writeRaw((store.encodeRec(a) + cut.left(cut.size() / 2)).toUtf8());
    const LibRecord b{{QStringLiteral("filename"), QStringLiteral("b.png")}};
    ASSERT_TRUE(store.write(store.encodeRec(b), true));
    const auto records = readBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], a);
    EXPECT_EQ(records[1], b);
    // The newline of the first record, the one the append puts after the cut line, and that of the
    // new record.
    EXPECT_EQ(raw().count('\n'), 3);
}

// What the reader refuses, each without waiting or reading without end, and what it says.
TEST_F(DataLayerTest, OnlyTheUsersOwnRegularFileIsRead) {
    // Opening a FIFO that has no writer would block, and /dev/zero never ends. The device is
    // reached through a link, and the link is what gets reported.
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "is not a regular file"},
        {"device", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         "is a link to another file"},
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, "is a folder"},
        {"too large",
         [](const QString& p) {
             // Growing the file by resize gives it a size one byte over the limit without writing
             // that much data.
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(DataLayer::maxBytes + 1);
         },
         "is larger than any library can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left: the first call removes a file, FIFO or link, the
        // second an empty folder. Whichever does not apply just fails.
        QFile::remove(file);
        QDir().rmdir(file);
        ASSERT_TRUE(c.make(file));
        DataLayer store(file, storeKey);
        QStringList told;
        store.onProblem = [&](const QString&, const QString& message) { told << message; };
        store.records = {sample()};
        EXPECT_FALSE(store.readRecords());
        store.read();
        EXPECT_EQ(store.records.size(), 1u);
        // Both reads together tell of the problem only once.
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(QLatin1String(c.reason))) << told[0].toStdString();
        // Nothing is appended to what was refused.
        EXPECT_FALSE(store.write(store.encodeRec(sample()), true));
    }
}

// A link where the store should be is replaced by a file of the store's own; its target stays.
TEST_F(DataLayerTest, ARewriteReplacesALinkAndLeavesItsTarget) {
    const QString target = QDir(dir.path()).filePath(QStringLiteral("target.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep\n");
    }
    ASSERT_TRUE(QFile::link(target, file));
    DataLayer store(file, storeKey);
    ASSERT_TRUE(store.write(store.encodeRec(sample()), false));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    // The reader refuses links, so getting the record back also shows that the path now holds a
    // regular file.
    EXPECT_EQ(readBack().size(), 1u);
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep\n"));
}

// Rewrites cut short between writing the new file and putting it in place leave it beside the
// store: a read removes those older than the process and reads none of them.
TEST_F(DataLayerTest, ReadRemovesOldLeftoversOfRewritesAndReadsNoneOfThem) {
    DataLayer store(file, storeKey);
    const LibRecord a{{QStringLiteral("filename"), QStringLiteral("a.png")}};
    ASSERT_TRUE(store.write(store.encodeRec(a), false));
    const auto leftover = [&](const char* suffix, qint64 mtimeSecs) {
        const QString path = file + QLatin1String(suffix);
        QFile f(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // A valid line under the right key: if the reader took in a leftover, its record would
        // show up in the result.
        f.write(store.encodeRec({{QStringLiteral("filename"), QStringLiteral("leftover.png")}}).toUtf8());
        // Closed before the times are set, since buffered bytes written out later would renew the
        // modification time.
        f.close();
        const struct timespec times[2] = {{time_t(mtimeSecs), 0}, {time_t(mtimeSecs), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return path;
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // An hour back is before the start of this process, as long as the test run is shorter than
    // that.
    const QString crashed = leftover(".Kkscc7", now - 3600);
    // Written since this process started: perhaps another copy's rewrite, still under way.
    const QString recent = leftover(".a1B2c3", now + 60);

    const auto records = DataLayer(file, storeKey).readRecords();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0], a);
    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_TRUE(QFileInfo::exists(recent));
}

// The lock beside the store is taken through no link: what a link there points to stays as it
// is, and the store still reads and writes.
TEST_F(DataLayerTest, ALinkInTheLocksPlaceIsNotFollowed) {
    const QString target = QDir(dir.path()).filePath(QStringLiteral("precious.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    ASSERT_TRUE(QFile::link(target, DataLayer::lockPathFor(file)));
    DataLayer store(file, storeKey);
    ASSERT_TRUE(store.appendRecord(sample()));
    // Replaces the record appended above, so two are read back and not three.
    ASSERT_TRUE(store.rewrite({sample(), {{QStringLiteral("filename"), QStringLiteral("b.png")}}}, {}));
    EXPECT_EQ(readBack().size(), 2u);
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("precious\n"));
    // The link itself stays too, unlike a link in the store's own place, which a rewrite replaces.
    EXPECT_TRUE(QFileInfo(DataLayer::lockPathFor(file)).isSymLink());
}
