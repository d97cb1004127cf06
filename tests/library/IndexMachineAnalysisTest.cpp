/*
 * Runs IndexMachine on real image files in a test library and checks the records, events and
 * stored data that result. Tests of whole runs go through scan(true) and follow the statusUpdate
 * reports up to the one whose total is 0; tests of single files call indexFile() or reindexFile()
 * and read the record straight after. scan(false) only counts and queues what is still to be
 * indexed, which shows whether a run left work behind. The library has to be loaded before
 * indexing, and recognition is switched by a flag set before that load. Two tests call the static
 * colour and text functions without a library.
 */
#include "library/IndexMachine.h"

#include "core/ColorMagic.h"

#include "LibraryFixture.h"
#include "support/TextScenes.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// One statusUpdate call, kept for checking afterwards. A total of 0 marks the final report of a
// run; its processed value still holds the number of files done.
struct Status {
    int processed, total;
    QString left;
    bool canceled;
};

class IndexRunTest : public LibraryTest {
protected:
    IndexMachine& im() { return *lib->indexMachine; }

    // Scans with indexing and waits for the run's final report.
    std::vector<Status> indexAll(std::function<void(const Status&)> onEach = {}, int timeoutMs = 60000) {
        // The callback stays installed in the machine after this function returns, so it shares
        // ownership of the list instead of pointing at a local.
        auto calls = std::make_shared<std::vector<Status>>();
        im().statusUpdate = [calls, onEach](int p, int t, const QString& left, bool canceled) {
            calls->push_back({p, t, left, canceled});
            if (onEach) onEach(calls->back());
        };
        bool answered = false;
        // The callback given to scan() is for scans that only count. When a run is started, the
        // outcome arrives through statusUpdate and this one must stay silent.
        im().scan(true, [&answered](int, bool) { answered = true; });
        EXPECT_TRUE(waitFor([&] { return !calls->empty() && calls->back().total == 0; }, timeoutMs));
        settle();
        EXPECT_FALSE(answered);
        return *calls;
    }
    // Goes past the scan and its queue, so the file name need not match what a scan looks for.
    // Callers read the record as soon as this returns.
    void indexOne(const QString& file, const QMap<QString, QString>& dict = {}) {
        im().indexFile(file, dict);
    }
};

} // namespace

TEST_F(IndexRunTest, IndexesAFolderWithTextColoursAndProgress) {
    const QString invoice =
        writeImage(QStringLiteral("SCR-20240115-kvqe.png"),
                   textImage({QStringLiteral("Invoice 42 paid"), QStringLiteral("www.Example.com/pay")}));
    writeImage(QStringLiteral("SCR-20240116-kvqe.png"), plainImage(200, 100, Qt::black));
    writeImage(QStringLiteral("Screenshot white.png"), plainImage(64, 64, Qt::white));
    writeImage(QStringLiteral("SCR-20240117-tiny.png"), plainImage(3, 100, QColor(255, 0, 0)));
    // This name is not taken for a screenshot, which is why five images on disk give a total of 4
    // and this one has no record.
    writeImage(QStringLiteral("not-a-shot.png"), plainImage(8, 8, Qt::blue));
    loadLibrary();

    const auto calls = indexAll();
    ASSERT_FALSE(calls.empty());
    // The last report is left out because its total is 0. Those before it count up one file at a
    // time: 1 of 4, 2 of 4 and so on.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].processed, int(i) + 1);
        EXPECT_EQ(calls[i].total, 4);
        EXPECT_EQ(calls[i].left, QString()); // no estimate before the 51st file
    }
    EXPECT_EQ(calls.back().processed, 4);
    EXPECT_FALSE(calls.back().canceled);
    EXPECT_FALSE(im().indexInProgress);
    EXPECT_FALSE(im().indexInitiated);
    EXPECT_EQ(im().queuedFiles, 0);

    const auto text = record(QStringLiteral("SCR-20240115-kvqe.png"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text(QStringLiteral("ocr")).contains(QStringLiteral("Invoice 42")))
        << text->text(QStringLiteral("ocr")).toStdString();
    // The host is stored in lower case, without www and without the path.
    EXPECT_EQ(text->text(QStringLiteral("domains")), QStringLiteral("example.com"));
    // The day comes from the digits in the file name; with no time of day in the name, noon local
    // time is used.
    EXPECT_EQ(text->ts(), QDateTime(QDate(2024, 1, 15), QTime(12, 0)).toSecsSinceEpoch());
    EXPECT_EQ(text->text(QStringLiteral("width")), QStringLiteral("640"));
    EXPECT_EQ(text->text(QStringLiteral("bytes")), QString::number(QFileInfo(invoice).size()));
    EXPECT_FALSE(text->colors().isEmpty());
    // Only the first hex digit is checked, so the average red must be at least 0xF0, or 240,
    // however many pixels the letters cover.
    EXPECT_TRUE(text->text(QStringLiteral("basecolor")).startsWith(QLatin1String("#F")));

    const auto black = record(QStringLiteral("SCR-20240116-kvqe.png"));
    ASSERT_TRUE(black);
    // The tilde means that the image was read and no text was found. It differs from a missing ocr
    // key, which is what a record has when recognition is off.
    EXPECT_EQ(black->text(QStringLiteral("ocr")), QStringLiteral("~"));
    EXPECT_EQ(black->text(QStringLiteral("colors")), QStringLiteral("#000000"));
    EXPECT_EQ(black->text(QStringLiteral("basecolor")), QStringLiteral("#000000"));
    const auto white = record(QStringLiteral("Screenshot white.png"));
    ASSERT_TRUE(white);
    // A plain white image lists black as its only colour, just as the black one does; basecolor is
    // what tells the two apart.
    EXPECT_EQ(white->text(QStringLiteral("colors")), QStringLiteral("#000000"));
    EXPECT_EQ(white->text(QStringLiteral("basecolor")), QStringLiteral("#FFFFFF"));
    const auto tiny = record(QStringLiteral("SCR-20240117-tiny.png"));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->text(QStringLiteral("ocr")), QStringLiteral("~"));
    EXPECT_EQ(tiny->text(QStringLiteral("basecolor")), QStringLiteral("#FF0000"));
    EXPECT_FALSE(record(QStringLiteral("not-a-shot.png")));

    // Oldest first again after the run, and every record on disk.
    {
        // The records are read directly here, so the lock is held for the loop, and the block
        // releases it before the library is called again.
        std::scoped_lock guard(lib->recLock);
        for (size_t i = 1; i < lib->records.size(); ++i)
            EXPECT_LE(lib->records[i - 1]->ts(), lib->records[i]->ts());
    }
    EXPECT_EQ(storedRecords().size(), 4u);
    ASSERT_EQ(lib->search(QStringLiteral("invoice")).size(), 1u);

    // Everything is indexed now: the next scan finds nothing to do.
    int count = -1;
    im().scan(false, [&count](int n, bool) { count = n; });
    ASSERT_TRUE(waitFor([&] { return count >= 0; }));
    EXPECT_EQ(count, 0);
}

TEST_F(IndexRunTest, StopEndsTheRunAfterTheCurrentFile) {
    for (int i = 0; i < 8; ++i)
        writeImage(QStringLiteral("SCR-2024010%1-stop.png").arg(i),
                   plainImage(40, 40, QColor(20 * i, 90, 200)));
    loadLibrary();
    // The stop arrives while the second file is being read (the date lookup runs on the loop's thread).
    std::atomic<int> dated{0};
    // The lookup runs once for each file, so the second call falls within the second file. That
    // file is still finished: the run ends with 2 processed and 2 records. Returning nothing means
    // that this hook supplies no date.
    im().creationDate = [this, &dated](const QString&) -> std::optional<qint64> {
        if (++dated == 2) im().pleaseStop = true;
        return std::nullopt;
    };
    const auto calls = indexAll();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.back().canceled);
    EXPECT_EQ(calls.back().processed, 2);
    // The request is cleared once it has been obeyed; left set, it would also stop the next run.
    EXPECT_FALSE(im().pleaseStop);
    EXPECT_TRUE(im().queuedPaths().isEmpty());
    const int indexed = lib->recordCount();
    EXPECT_EQ(indexed, 2);

    // The files left behind are found again by the next scan.
    int count = -1;
    im().scan(false, [&count](int n, bool) { count = n; });
    ASSERT_TRUE(waitFor([&] { return count >= 0; }));
    // Stopping empties the queue but does not mark the rest as done, so 8 - 2 = 6 files are
    // offered.
    EXPECT_EQ(count, 8 - indexed);
}

// With nothing to index, the final report is the only one, and the store file is written all the
// same. Whoever waits for total 0 therefore gets an answer in this case too.
TEST_F(IndexRunTest, EmptyQueueStillEndsAndSaves) {
    loadLibrary();
    const auto calls = indexAll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].processed, 0);
    EXPECT_EQ(calls[0].total, 0);
    EXPECT_FALSE(calls[0].canceled);
    EXPECT_TRUE(QFileInfo::exists(storePath()));
}

TEST_F(IndexRunTest, ShotsAreFoundByTheirWordsWhateverTheirGround) {
    loadLibrary();
    const struct {
        const char* name;
        test::TextScene scene;
    } cases[] = {
        {"SCR-framed.png", test::framedShot()},
        {"SCR-desktop.png", test::lightWindowOnDarkDesktop()},
        {"SCR-terminal.png", test::terminalInLightPage()},
        {"SCR-tall.png", test::tallCapture(900, 3000)},
    };
    for (const auto& c : cases) {
        indexOne(writeImage(QString::fromLatin1(c.name), c.scene.image));
        const auto r = record(QString::fromLatin1(c.name));
        ASSERT_TRUE(r) << c.name;
        // The whole text is compared, so a line that is missed, doubled or out of order fails, as
        // does a stray one read from the background.
        EXPECT_EQ(r->text(QStringLiteral("ocr")), c.scene.lines.join(QLatin1Char('\n'))) << c.name;
    }
    // Each by the last line it shows (the tall one's at its very bottom).
    for (const auto& c : cases) {
        // The words are searched in lower case while the text is stored as drawn, so the match
        // must ignore case. Exactly one hit means that no other scene contains the line.
        const auto found = lib->search(c.scene.lines.last().toLower());
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_TRUE(found[0].fileURL.endsWith(QLatin1String(c.name))) << c.name;
    }
}

TEST_F(IndexRunTest, CaptureMetadataGoesIntoTheRecord) {
    setFlag("libAllowOCR", false);
    loadLibrary();
    // A number is normalised on its way in: dpr 2 is stored as 2.0 and +77 as 77. Values that
    // cannot be read become 0 and 0.0 and do not stop the indexing. With no timestamp at all, the
    // date in the file name is used, here noon on 15 January 2024.
    const struct {
        const char* name;
        const char* timestamp; // nullptr: absent
        const char* dpr;
        qint64 ts;
        const char* storedDpr;
    } cases[] = {
        {"SCR-a.png", "86400", "2", 86400, "2.0"},
        {"SCR-b.png", "abc", "fast", 0, "0.0"},
        {"SCR-c.png", "+77", "1.5", 77, "1.5"},
        {"SCR-20240115-kvqe.png", nullptr, "1",
         QDateTime(QDate(2024, 1, 15), QTime(12, 0)).toSecsSinceEpoch(), "1.0"},
    };
    for (const auto& c : cases) {
        const QString file = writeImage(QString::fromLatin1(c.name), plainImage(16, 16, QColor(200, 30, 30)));
        QMap<QString, QString> dict{{QStringLiteral("app"), QStringLiteral("Safari")},
                                    {QStringLiteral("window"), QStringLiteral("Start Page")},
                                    {QStringLiteral("dpr"), QString::fromLatin1(c.dpr)},
                                    {QStringLiteral("mode"), QStringLiteral("interactive")},
                                    {QStringLiteral("ignored"), QStringLiteral("x")}};
        if (c.timestamp) dict.insert(QStringLiteral("timestamp"), QString::fromLatin1(c.timestamp));
        indexOne(file, dict);
        const auto r = record(QString::fromLatin1(c.name));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ts(), c.ts) << c.name;
        // The time is kept twice, as the number ts() returns and as text in the content, and the
        // two must agree.
        EXPECT_EQ(r->text(QStringLiteral("ts")), QString::number(c.ts)) << c.name;
        EXPECT_EQ(r->text(QStringLiteral("dpr")), QString::fromLatin1(c.storedDpr)) << c.name;
        EXPECT_EQ(r->text(QStringLiteral("app")), QStringLiteral("Safari"));
        EXPECT_EQ(r->text(QStringLiteral("mode")), QStringLiteral("interactive"));
        // Only known keys are copied from the caller's map; others are dropped without an error.
        EXPECT_FALSE(r->content.contains(QStringLiteral("ignored")));
        // With recognition off, both keys are absent, not empty and not a tilde, so the record
        // does not claim that the image was read for text.
        EXPECT_FALSE(r->content.contains(QStringLiteral("ocr")));
        EXPECT_FALSE(r->content.contains(QStringLiteral("domains")));
    }
    // Each new file cost one appended line.
    EXPECT_EQ(storeLines(), 4);
}

TEST_F(IndexRunTest, ReindexReadsTheNewContentAndKeepsTheRest) {
    loadLibrary();
    const QString file =
        writeImage(QStringLiteral("SCR-20240115-kvqe.png"), textImage({QStringLiteral("Invoice 42")}));
    // The given timestamp of 5 takes precedence over the date in the file name. That makes it easy
    // to see below whether a second analysis works the date out again.
    indexOne(file, {{QStringLiteral("app"), QStringLiteral("Files")},
                    {QStringLiteral("timestamp"), QStringLiteral("5")}});
    ASSERT_TRUE(record(QStringLiteral("SCR-20240115-kvqe.png")));
    writeImage(QStringLiteral("SCR-20240115-kvqe.png"),
               textImage({QStringLiteral("Receipt 7 for coffee")}, 720));

    // No map is passed this time, so app and ts can only come from the existing record, while text
    // and width must come from the new image.
    im().reindexFile(file);
    const auto r = record(QStringLiteral("SCR-20240115-kvqe.png"));
    EXPECT_TRUE(r->text(QStringLiteral("ocr")).contains(QStringLiteral("Receipt")))
        << r->text(QStringLiteral("ocr")).toStdString();
    EXPECT_EQ(r->text(QStringLiteral("width")), QStringLiteral("720"));
    // The gallery item is checked besides the content, because the record caches it and it would
    // otherwise keep the old width.
    EXPECT_EQ(r->libObject()->width, 720);
    EXPECT_EQ(r->text(QStringLiteral("app")), QStringLiteral("Files"));
    EXPECT_EQ(r->ts(), 5);
    EXPECT_EQ(lib->recordCount(), 1);
    // Both passes are saved, yet reading the store gives one record, the one with the newer text.
    ASSERT_EQ(storedRecords().size(), 1u);
    EXPECT_TRUE(storedRecords()[0].value(QStringLiteral("ocr")).contains(QStringLiteral("Receipt")));

    // With recognition off a forced analysis leaves the text alone.
    writeImage(QStringLiteral("SCR-20240115-kvqe.png"), textImage({QStringLiteral("Something else")}, 500));
    setFlag("libAllowOCR", false);
    loadLibrary();
    im().reindexFile(file);
    const auto again = record(QStringLiteral("SCR-20240115-kvqe.png"));
    EXPECT_TRUE(again->text(QStringLiteral("ocr")).contains(QStringLiteral("Receipt")));
    // The new width shows that the image was analysed again, so the old text was kept on purpose
    // and not because nothing ran.
    EXPECT_EQ(again->text(QStringLiteral("width")), QStringLiteral("500"));
}

TEST_F(IndexRunTest, FailuresAreReportedAndStoreNothing) {
    const QString early = writeImage(QStringLiteral("SCR-early.png"), plainImage(8, 8, Qt::red));
    im().indexFile(early, {});
    // Messages are compared letter by letter, spelling included. Each one expected in this test
    // differs from the one before, so an event left over from an earlier step cannot satisfy a
    // later check.
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("!!! scaning before load complete, not cool"));
    loadLibrary();

    const QString broken = path(QStringLiteral("SCR-broken.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not an image");
    }
    im().indexFile(broken, {});
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Image Reading Error"));
    EXPECT_FALSE(record(QStringLiteral("SCR-broken.png")));

    im().reindexFile(path(QStringLiteral("SCR-unknown.png")));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Reindexing file without a record"));

    setFlag("libAllowOCR", false);
    loadLibrary();
    im().indexFile(early, {{QStringLiteral("timestamp"), QStringLiteral("1")}});
    ASSERT_TRUE(record(QStringLiteral("SCR-early.png")));
    QTemporaryDir other;
    // Same file name, other folder: the record is found by name, and only then does the path fail
    // to match. The image is green, so the stored red shows that its content was not taken over.
    const QString elsewhere = QDir(other.path()).filePath(QStringLiteral("SCR-early.png"));
    ASSERT_TRUE(plainImage(8, 8, Qt::green).save(elsewhere));
    im().reindexFile(elsewhere);
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Reindexing file, url doesn't match (different folder?)"));
    EXPECT_EQ(record(QStringLiteral("SCR-early.png"))->text(QStringLiteral("basecolor")),
              QStringLiteral("#FF0000"));
    EXPECT_EQ(lib->recordCount(), 1);
}

TEST(IndexMachineAnalysis, AverageColourOfAnUndrawableImage) {
    // A null image gives an invalid colour together with an event, so callers can tell it from
    // black.
    EXPECT_FALSE(IndexMachine::getAvgColor(QImage()).isValid());
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Error Resizing Image"));
    const QColor half = IndexMachine::getAvgColor([] {
        QImage img(10, 10, QImage::Format_ARGB32);
        img.fill(Qt::black);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 5; ++x)
                img.setPixelColor(x, y, QColor(200, 100, 0));
        return img;
    }());
    // Half the pixels are (200, 100, 0) and half are black, which averages to (100, 50, 0). The
    // tolerance of 2 allows for rounding when the image is scaled down.
    EXPECT_NEAR(half.red(), 100, 2);
    EXPECT_NEAR(half.green(), 50, 2);
    EXPECT_EQ(half.blue(), 0);
}

TEST(IndexMachineAnalysis, RecognitionOfSmallAndBlankImages) {
    // Images 3 pixels wide or high give the tilde just as a blank one of normal size does, not an
    // empty string.
    EXPECT_EQ(IndexMachine::ocrSync(plainImage(3, 100, Qt::white)), QStringLiteral("~"));
    EXPECT_EQ(IndexMachine::ocrSync(plainImage(100, 3, Qt::white)), QStringLiteral("~"));
    EXPECT_EQ(IndexMachine::ocrSync(plainImage(300, 100, Qt::white)), QStringLiteral("~"));
    const QString text =
        IndexMachine::ocrSync(textImage({QStringLiteral("Quarterly report"), QStringLiteral("Page two")}));
    EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Quarterly report"))) << text.toStdString();
}

// Odd entries among the screenshots: a FIFO, links to nothing and to a device, a file that is
// no image. Indexing goes past all of them without waiting; what could not be read is not
// offered again until it changes.
TEST_F(IndexRunTest, SpecialAndUnreadableFilesNeitherBlockNorComeBack) {
    writeImage(QStringLiteral("SCR-20260101-good.png"), plainImage(40, 30, Qt::red));
    const QString fifo = path(QStringLiteral("SCR-20260101-fifo.png"));
    // Opening a FIFO for reading blocks until someone opens it for writing, so a reader that does
    // not check the file type first would hang the run here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("nowhere.png")), path(QStringLiteral("SCR-20260101-gone.png"))));
    // This device never reaches an end of file, so reading it to the end would not finish.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("SCR-20260101-zero.png"))));
    const QString broken = path(QStringLiteral("SCR-20260101-text.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not an image");
    }
    // A name that is not UTF-8: listed, but not to be opened under the name Qt gives it.
    const QByteArray oddName = QFile::encodeName(folder) + "/SCR-20260101-\xff\xfe.png";
    // Created with the system call because the bytes ff and fe are not valid in UTF-8 and would
    // not survive the way through a QString.
    const int odd = ::open(oddName.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(odd, 0);
    ::close(odd);
    loadLibrary();

    // The wait is written out here instead of using indexAll(), so that a blocked reader can be
    // released before the test gives its verdict.
    auto calls = std::make_shared<std::vector<Status>>();
    im().statusUpdate = [calls](int p, int t, const QString& left, bool canceled) {
        calls->push_back({p, t, left, canceled});
    };
    im().scan(true);
    const bool ended = waitFor([&] { return !calls->empty() && calls->back().total == 0; }, 30000);
    if (!ended) {
        // A reader stuck on the FIFO: a writer lets it go, so the test fails instead of hanging.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        waitFor([&] { return !calls->empty() && calls->back().total == 0; }, 30000);
    }
    settle();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(record(QStringLiteral("SCR-20260101-good.png")));
    // Only the good image has a record; the entries that could not be read leave none behind.
    EXPECT_EQ(lib->recordCount(), 1);

    auto rescan = [this] {
        auto found = std::make_shared<int>(-1);
        im().scan(false, [found](int n, bool) { *found = n; });
        EXPECT_TRUE(waitFor([&] { return *found >= 0; }));
        settle();
        return *found;
    };
    EXPECT_EQ(rescan(), 0) << im().queuedPaths().join(QLatin1Char(' ')).toStdString();
    // Told once, not at every scan.
    EXPECT_EQ(rescan(), 0);

    // Changed into a real image, the file is offered and indexed again.
    ASSERT_TRUE(QFile::remove(broken));
    writeImage(QStringLiteral("SCR-20260101-text.png"), plainImage(50, 20, Qt::blue));
    EXPECT_EQ(rescan(), 1);
    // A counting scan fills the queue as well, so the offered path can be read from it without
    // starting a run.
    EXPECT_EQ(im().queuedPaths().join(QLatin1Char(' ')).toStdString(), broken.toStdString());
}

// An image past the size that is decoded whole: its size, text and colours come from reading
// its rows, band by band.
TEST_F(IndexRunTest, ALargeShotIsReadRowByRow) {
    const int w = 8200, h = 5000;
    // 8200 x 5000 is 41 million pixels. If the limit is ever raised past that, this stops the test
    // instead of letting it pass on the other way of reading.
    ASSERT_GT(qint64(w) * h, IndexMachine::wholeDecodePixels);
    QImage big(w, h, QImage::Format_RGB888);
    big.fill(Qt::white);
    {
        // The painter has its own block because it must be finished before the image is saved and
        // replaced.
        QPainter p(&big);
        p.fillRect(0, 0, w, 1500, QColor(0xD0, 0x20, 0x20));
        // The two texts lie far apart, one near the left edge and one near the bottom, so a reader
        // that loses later rows or the right-hand part misses one of them.
        p.drawImage(100, 2000, textImage({QStringLiteral("Quarterly report 2026")}, 900));
        p.drawImage(6000, 4600, textImage({QStringLiteral("Invoice 42 paid")}, 700));
    }
    const QString file = writeImage(QStringLiteral("SCR-20260102-huge.png"), big);
    // Frees about 123 MB, three bytes for each of the 41 million pixels, before the file is read
    // back.
    big = QImage();
    loadLibrary();
    im().indexFile(file, {{QStringLiteral("timestamp"), QStringLiteral("5")}});
    const auto r = record(QStringLiteral("SCR-20260102-huge.png"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(QStringLiteral("width")), QStringLiteral("8200"));
    EXPECT_EQ(r->text(QStringLiteral("height")), QStringLiteral("5000"));
    const QString ocr = r->text(QStringLiteral("ocr"));
    EXPECT_TRUE(ocr.contains(QStringLiteral("Quarterly report 2026"))) << ocr.toStdString();
    EXPECT_TRUE(ocr.contains(QStringLiteral("Invoice 42 paid"))) << ocr.toStdString();
    EXPECT_TRUE(r->colors().contains(QStringLiteral("#D02020")))
        << r->colors().join(QLatin1Char(',')).toStdString();
    // Three tenths red, the rest white.
    const QColor base = ColorMagic::hex2cg(r->text(QStringLiteral("basecolor")), 1.0);
    // Red comes to 0.3 x 208 + 0.7 x 255, about 241, and green to 0.3 x 32 + 0.7 x 255, about 188.
    // The margin of 6 leaves room for the dark letters.
    EXPECT_NEAR(base.red(), 0.3 * 0xD0 + 0.7 * 255, 6);
    EXPECT_NEAR(base.green(), 0.3 * 0x20 + 0.7 * 255, 6);
}

// Slides and banners: a title 200 pixels high, in a shot decoded whole and in one read row by
// row, is indexed with the small text under it and found by its words.
TEST_F(IndexRunTest, BigTitlesAreFoundByTheirWords) {
    loadLibrary();
    // The slide has 4.5 million pixels and the banner 48 million, more than the 41 million that
    // the test above requires to be past the limit, so the two sizes take different ways through
    // the reader.
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"SCR-20260103-slide.png", 3000, 1500}, {"SCR-20260104-banner.png", 8000, 6000}};
    for (const auto& c : cases) {
        const test::TextScene scene = test::slide(c.width, c.height, 200, false);
        indexOne(writeImage(QString::fromLatin1(c.name), scene.image.convertToFormat(QImage::Format_RGB888)));
        const auto r = record(QString::fromLatin1(c.name));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->text(QStringLiteral("ocr")).toStdString(),
                  scene.lines.join(QLatin1Char('\n')).toStdString())
            << c.name;
    }
    const auto found = lib->search(QStringLiteral("quarterly results"));
    // Both shots carry the same title, so one hit would mean that one of the two ways of reading
    // lost it.
    ASSERT_EQ(found.size(), 2u);
}
