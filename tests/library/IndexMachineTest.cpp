/*
 * Checks how screenshots are told from other images, dated and queued, and how the remaining time
 * is worded. The table tests call functions of IndexMachine that need no library and pair each
 * input with its expected result. The fixture tests put files in a folder, write records or
 * settings, load the library and run a scan without indexing, then read the queue, the scan's
 * answer and the events it sent. Files, records and limits are set before the load that precedes
 * the scan.
 */
#include "library/IndexMachine.h"

#include "platform/Xattr.h"

#include "LibraryFixture.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTime>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// Builds times in the machine's own time zone, as the dates read from names are, so the expected
// values hold wherever the tests run.
qint64 local(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s)).toSecsSinceEpoch();
}

struct ScanResult {
    int calls = 0;
    // Can't be mistaken for a real answer: a scan that queues nothing reports 0.
    int count = -1;
    bool changed = false;
};

class IndexMachineTest : public LibraryTest {
protected:
    IndexMachine& im() { return *lib->indexMachine; }

    // A scan without indexing, waited for until its answer arrives.
    ScanResult scanOnly() {
        // The callback shares ownership, so an answer that comes after the wait has timed out
        // still writes to live memory.
        auto result = std::make_shared<ScanResult>();
        im().scan(false, [result](int count, bool changed) {
            ++result->calls;
            result->count = count;
            result->changed = changed;
        });
        EXPECT_TRUE(waitFor([&] { return result->calls > 0; }));
        // A second answer that arrives in this time still raises calls before the copy is taken,
        // which the checks for exactly one call rely on.
        settle();
        return *result;
    }
    // Keeps the queue's order, which the tests compare, and drops the folder, which they don't.
    QStringList queuedNames() {
        QStringList out;
        for (const QString& p : im().queuedPaths())
            out << QFileInfo(p).fileName();
        return out;
    }
    // The records go through the store's own encoding and must be written before loadLibrary(), or
    // the load would not see them.
    void seed(const std::vector<LibRecord>& records) {
        QString text;
        for (const auto& r : records)
            text += lib->data.encodeRec(r);
        lib->data.write(text, false);
        loadLibrary();
    }
};

} // namespace

// Where the marker stands matters: "SCR-" opens a name, so "my-scr-1.png" fails, and the Japanese
// word counts after the date but not before it. Half of the Arabic phrase is not enough.
TEST(IndexMachineNames, ScreenshotNamesInManyLanguages) {
    const struct {
        const char* name;
        bool shot;
    } cases[] = {
        {"SCR-20240115-kvqe.png", true},
        {"Screenshot 2024-01-15 at 10.00.00.png", true},
        {"Capture d’écran 2024.png", true},
        {"Bildschirmfoto 2024.png", true},
        {"Schermata 2024.png", true},
        {"Скріншот 2024.png", true},
        {"Снимок экрана.png", true},
        {"لقطة شاشة.png", true},
        {"スクリーンショット 2024-01-15.png", false},
        {"2024-01-15 スクリーンショット.png", true},
        {"2024-01-15的屏幕截图.png", true},
        {"holiday.jpg", false},
        {"my-scr-1.png", false},
        {"لقطة.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexMachine::isScreenshotName(QString::fromUtf8(c.name)), c.shot) << c.name;
}

// The estimate is the time per processed file times the files left: 80 of 100 in 80 seconds leaves
// 20 at one second each, "20s". Minutes go up even when exact: 900 files at one second are 15
// minutes and read "16m". The text is empty with only 10 or 50 files processed, nothing left, no
// time elapsed, or a long wait such as 5940 files in about 9900 seconds.
TEST(IndexMachineProgress, TimeLeftText) {
    const struct {
        int processed, queued;
        qint64 elapsed;
        const char* text;
    } cases[] = {
        {50, 50, 30, ""},     {100, 1000, 50, "8m"}, {100, 1000, 100, "16m"}, {101, 10000, 60, "2h"},
        {80, 100, 80, "20s"}, {10, 100, 10, ""},     {60, 6000, 100, ""},     {100, 100, 50, ""},
        {51, 0, 10, ""},      {51, 60, 0, ""},       {60, 100, 600, "7m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexMachine::timeLeftText(c.processed, c.queued, c.elapsed), QString::fromLatin1(c.text))
            << c.processed << "/" << c.queued << " after " << c.elapsed;
}

// A creation time less than a day from the name's time wins, as it is more exact; at a full day
// the name wins. With the name at noon, noon - 86399 is kept but noon + 86400 gives noon. Names
// with a date alone count as midnight. A name that yields no valid time, through month 13, capital
// letters or "zzzz", falls back on the creation time, and to 0 without one.
TEST(IndexMachineDate, FromFileName) {
    const qint64 noon = local(2024, 1, 15, 12);
    const qint64 midnight = local(2024, 1, 15);
    const std::optional<qint64> none;
    const struct {
        const char* name;
        std::optional<qint64> created;
        qint64 expected;
    } cases[] = {
        {"SCR-20240115-kvqe.png", noon + 3600, noon + 3600},
        {"SCR-20240115-kvqe.png", noon + 30 * 86400, noon},
        {"SCR-20240115-kvqe.png", noon + 86400, noon},
        {"SCR-20240115-kvqe.png", noon - 86399, noon - 86399},
        {"SCR-20240115-baaa.png", none, midnight},
        {"SCR-20240115-baab.png", none, midnight},
        {"SCR-20240115-urgh.png", none, local(2024, 1, 15, 23, 59, 59)},
        {"SCR-20240115-zzzz.png", noon + 5, noon + 5},
        {"SCR-20240115-zzzz.png", none, 0},
        {"Report-20240115-.png", none, midnight},
        {"Report-20240115-.png", midnight + 600, midnight + 600},
        {"Screenshot 2024-01-15 at 10.00.00.png", none, midnight},
        {"Screenshot 2024-01-15 at 10.00.00.png", midnight + 36000, midnight + 36000},
        {"SCR-20241399-kvqe.png", none, 0},
        {"SCR-20240115-KVQE.png", none, 0},
        {"SCR-20240115-KVQE.png", noon + 7, noon + 7},
        {"holiday.png", none, 0},
        {"holiday.png", 1700000000, 1700000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexMachine::dateFromName(QString::fromUtf8(c.name), c.created), c.expected) << c.name;
}

TEST(IndexMachineDomains, LinksAndMailAddresses) {
    const struct {
        const char* text;
        const char* domains;
    } cases[] = {
        {"Visit WWW.Example.COM/Path/To?x=1 today\nor write to bob@mail.example.org",
         "example.com\nmail.example.org"},
        {"see https://news.bbc.co.uk/story-1", "news.bbc.co.uk"},
        {"go.dev and again go.dev", "go.dev\ngo.dev"},
        {"no links in here at all", ""},
        {"~", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexMachine::getDomains(QString::fromUtf8(c.text)), QString::fromUtf8(c.domains))
            << c.text;
}

// The queue runs in descending, case-sensitive name order, which puts the latest date first and
// lower-case "marked.jpeg" ahead of every "SCR-" name. The extension's case doesn't matter:
// "SCR-20231231-a.JPG" is taken.
TEST_F(IndexMachineTest, ScanPicksScreenshotImagesNewestNameFirst) {
    for (const char* n : {"SCR-20240101-a.png", "SCR-20240103-a.png", "SCR-20240102-a.png", "Photo.PNG",
                          "holiday.jpg", "marked.jpeg", "photo.heic", "notes.txt", "SCR-20231231-a.JPG"})
        touch(QString::fromLatin1(n));
    // The name says nothing of a screenshot, so only this attribute can get the file queued. A
    // file system may refuse it; the expected list then leaves the file out.
    const bool xattrs =
        Xattr::set(path(QStringLiteral("marked.jpeg")),
                   QStringLiteral("com.apple.metadata:kMDItemIsScreenCapture"), QByteArray("\x08", 1));
    loadLibrary();

    const ScanResult r = scanOnly();
    QStringList expected{QStringLiteral("SCR-20240103-a.png"), QStringLiteral("SCR-20240102-a.png"),
                         QStringLiteral("SCR-20240101-a.png"), QStringLiteral("SCR-20231231-a.JPG")};
    if (xattrs) expected.prepend(QStringLiteral("marked.jpeg"));
    EXPECT_EQ(queuedNames(), expected);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.count, int(expected.size()));
    EXPECT_FALSE(r.changed);
    // The nine files and the store's lock file.
    EXPECT_EQ(im().availableFiles, 10);
    EXPECT_EQ(lastEvent(QStringLiteral("lib:scan")).value(QStringLiteral("queuedFiles")).toInt(),
              int(expected.size()));

    // With this flag a PNG or JPEG needs no screenshot name or attribute, but a HEIC file still
    // stays out.
    setFlag("libIndexNonshots", true);
    loadLibrary();
    scanOnly();
    EXPECT_TRUE(queuedNames().contains(QStringLiteral("Photo.PNG")));
    EXPECT_TRUE(queuedNames().contains(QStringLiteral("holiday.jpg")));
    EXPECT_FALSE(queuedNames().contains(QStringLiteral("photo.heic")));

    defaults->setBool(QStringLiteral("libIndexNonshots"), false);
    // The limit cuts the sorted list, so the first three names remain and the oldest are dropped.
    // Non-screenshots are off again, or they would take places.
    setLimit(3);
    loadLibrary();
    scanOnly();
    EXPECT_EQ(queuedNames(), expected.mid(0, 3));
}

TEST_F(IndexMachineTest, KnownFilesComeBackOnlyWhenSomethingIsMissing) {
    for (const char* n : {"SCR-done.png", "SCR-no-colors.png", "SCR-no-ocr.png", "scr-case.png"})
        touch(QString::fromLatin1(n));
    // "~" counts as text already recognised, so the first record lacks nothing. The second lacks
    // colours and the third text; the last differs from its file only in case.
    seed({{{QStringLiteral("filename"), QStringLiteral("SCR-done.png")},
           {QStringLiteral("ocr"), QStringLiteral("~")},
           {QStringLiteral("colors"), QStringLiteral("#000000")}},
          {{QStringLiteral("filename"), QStringLiteral("SCR-no-colors.png")},
           {QStringLiteral("ocr"), QStringLiteral("x")}},
          {{QStringLiteral("filename"), QStringLiteral("SCR-no-ocr.png")},
           {QStringLiteral("colors"), QStringLiteral("#FF0000")}},
          {{QStringLiteral("filename"), QStringLiteral("SCR-case.png")},
           {QStringLiteral("ocr"), QStringLiteral("~")},
           {QStringLiteral("colors"), QStringLiteral("#000000")}}});

    const ScanResult r = scanOnly();
    // Lower case sorts first in the descending order, then "no-ocr" before "no-colors". The file
    // "scr-case.png" counts as new because names match by exact case.
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("scr-case.png"), QStringLiteral("SCR-no-ocr.png"),
                                          QStringLiteral("SCR-no-colors.png")}));
    // The record "SCR-case.png" has no file of that exact name, so the sync marks it gone.
    EXPECT_TRUE(r.changed);
    EXPECT_GE(record(QStringLiteral("SCR-case.png"))->gone(), 1);

    // Missing text is no reason to queue a file when recognition is off; missing colours still
    // are.
    setFlag("libAllowOCR", false);
    loadLibrary();
    scanOnly();
    EXPECT_EQ(queuedNames(),
              (QStringList{QStringLiteral("scr-case.png"), QStringLiteral("SCR-no-colors.png")}));
}

TEST_F(IndexMachineTest, FullLibraryQueuesNothingButStillReportsChanges) {
    touch(QStringLiteral("SCR-new.png"));
    touch(QStringLiteral("SCR-a.png"));
    // Must precede seed(), which loads the library. The one record whose file exists already fills
    // this limit, so "SCR-new.png" finds no place.
    setLimit(1);
    seed({{{QStringLiteral("filename"), QStringLiteral("SCR-a.png")},
           {QStringLiteral("ocr"), QStringLiteral("~")},
           {QStringLiteral("colors"), QStringLiteral("#000000")}},
          {{QStringLiteral("filename"), QStringLiteral("SCR-missing.png")}}});
    const ScanResult r = scanOnly();
    EXPECT_EQ(r.count, 0);
    // The change is the record whose file is missing: the sync of records with files runs even
    // when there is no room to queue.
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(queuedNames().isEmpty());
    EXPECT_TRUE(lastEvent(QStringLiteral("lib:scan")).value(QStringLiteral("displayChange")).toBool());
}

TEST_F(IndexMachineTest, ScanRefusesWhileBusyOrNotReady) {
    touch(QStringLiteral("SCR-1.png"));
    const QString busy = QStringLiteral("scan() attempt when scanning or indexing is underway!");
    // Taken before the busy scan so that the check counts only the report this test causes.
    const int before = oopsCount(busy);
    im().scan(false, {}); // not loaded yet: reported, no answer
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Scaning before load complete, not cool"));
    loadLibrary();
    // Set by hand to stand for a running index. Unlike a scan before loading, a refused busy scan
    // does answer, with 0 and no change, so scanOnly() can wait for it.
    im().indexInProgress = true;
    const ScanResult r = scanOnly();
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(oopsCount(busy), before + 1);
    EXPECT_TRUE(queuedNames().isEmpty());
    // Cleared so that the next scan is turned away by the disabled library and not by the busy
    // check.
    im().indexInProgress = false;

    // A disabled library still answers exactly once, so a caller waiting for the callback is not
    // left hanging.
    setFlag("libEnabled", false);
    const ScanResult off = scanOnly();
    EXPECT_EQ(off.calls, 1);
    EXPECT_EQ(off.count, 0);
}
