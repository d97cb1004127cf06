/*
 * Runs the library of records against a store file on disk: loading, syncing with the folder,
 * adding, deleting, searching, top colours and sharing the store with another instance. Tests seed
 * the store through the library's own encoder, act on the library, then compare what it holds in
 * memory with what can be read back from the file. Loads, warnings and some writes finish on other
 * threads, so tests call settle() or waitFor() before they look at the result. Where the age of a
 * mark matters, the library's clock is replaced by a fixed one.
 */
#include "library/ScreenLib.h"

#include "LibraryFixture.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// A negative ts leaves the "ts" key out, which gives an undated record, while 0 is still written
// as "0". The name and ts go in last, so they win over entries with the same key in extra.
LibRecord rec(const QString& name, qint64 ts, LibRecord extra = {}) {
    extra.insert(QStringLiteral("filename"), name);
    if (ts >= 0) extra.insert(QStringLiteral("ts"), QString::number(ts));
    return extra;
}

// Lets a test state the store's content, and the order it expects, as plain lists of file names.
class ScreenLibTest : public LibraryTest {
protected:
    // Writes the records as the store file and loads the library from it.
    void seed(const std::vector<LibRecord>& records) {
        // The records are joined in the order given. A test can therefore put them in the file
        // unsorted, or with one name twice, and see what the load makes of it.
        QString text;
        for (const auto& r : records)
            text += lib->data.encodeRec(r);
        lib->data.write(text, false);
        loadLibrary();
    }
    // Copies the names out under recLock, since loads and saves may touch the list from other
    // threads. The returned list is the caller's own and needs no lock.
    QStringList names() {
        std::scoped_lock guard(lib->recLock);
        QStringList out;
        for (const auto& r : lib->records)
            out << r->text(QStringLiteral("filename"));
        return out;
    }
    // Keeps only the last part of each path, so comparisons are about which files were found and
    // in what order, not about the folder.
    static QStringList itemNames(const std::vector<LibObject>& items) {
        QStringList out;
        for (const auto& item : items)
            out << QFileInfo(item.fileURL).fileName();
        return out;
    }
};

} // namespace

TEST_F(ScreenLibTest, LoadSortsOldestFirstAndCallsBack) {
    int starts = 0, ends = 0;
    // The callbacks are set before seed(), because seed() runs the very load they count.
    lib->onLoadStart = [&] { ++starts; };
    lib->onLoadEnd = [&] { ++ends; };
    // The file order is c, undated, a, b. The record without a ts counts as the oldest, and a.png
    // and b.png, both at 10, keep their order from the file.
    seed({rec(QStringLiteral("c.png"), 30), rec(QStringLiteral("undated.png"), -1),
          rec(QStringLiteral("a.png"), 10), rec(QStringLiteral("b.png"), 10)});
    EXPECT_EQ(names(), (QStringList{QStringLiteral("undated.png"), QStringLiteral("a.png"),
                                    QStringLiteral("b.png"), QStringLiteral("c.png")}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    // filenames maps a name to its position in the sorted list, so it has to match the order after
    // sorting: c.png is first in the file but must be found at 3.
    for (const QString& n : names())
        EXPECT_EQ(names().indexOf(n), lib->filenames.value(n)) << n.toStdString();
}

// A.png and a.png differ only in case and count as one name. The record that comes first wins
// whole, with no merging of the two texts, and the load writes the shortened list back, so the
// file holds one record as well.
TEST_F(ScreenLibTest, DuplicateNamesKeepTheFirstAndRewriteTheStore) {
    seed({rec(QStringLiteral("A.png"), 1, {{QStringLiteral("ocr"), QStringLiteral("first")}}),
          rec(QStringLiteral("a.png"), 2, {{QStringLiteral("ocr"), QStringLiteral("second")}})});
    EXPECT_EQ(names(), QStringList{QStringLiteral("A.png")});
    const auto stored = storedRecords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value(QStringLiteral("ocr")), QStringLiteral("first"));
}

TEST_F(ScreenLibTest, LoadDoesNothingWhileTheLibraryIsOff) {
    // This load runs while the library is still on, so a record is in memory. The empty list at
    // the end then shows that the library lets go of its records, not merely that it read none.
    seed({rec(QStringLiteral("a.png"), 1)});
    setFlag("libEnabled", false);
    int starts = 0;
    lib->onLoadStart = [&] { ++starts; };
    lib->load();
    // Without this wait, a load started by mistake might not have reported yet, and the zero below
    // would prove nothing.
    settle();
    EXPECT_FALSE(lib->loaded);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(ScreenLibTest, SyncMarksRevivesAndExpires) {
    const qint64 now = 1800000000;
    // A fixed time makes both the new mark on missing.png and the ages of the old marks exact.
    lib->clock = [now] { return now; };
    // The limit lies at 2592000, which is 30 days counted in seconds. edge.png has been gone for
    // exactly that long and stays; expired.png is one second past it and is removed.
    seed({rec(QStringLiteral("missing.png"), 1),
          rec(QStringLiteral("back.png"), 2,
              {{QStringLiteral("gone"), QString::number(now - 100)},
               {QStringLiteral("ocr"), QStringLiteral("kept")}}),
          rec(QStringLiteral("edge.png"), 3, {{QStringLiteral("gone"), QString::number(now - 2592000)}}),
          rec(QStringLiteral("expired.png"), 4, {{QStringLiteral("gone"), QString::number(now - 2592001)}}),
          rec(QStringLiteral("here.png"), 5)});

    // The set is what the folder holds now. other.txt has no record and gets none here: sync
    // marks, revives and removes records but does not make one for this file. The result is true
    // because marks changed.
    EXPECT_TRUE(
        lib->sync({QStringLiteral("back.png"), QStringLiteral("here.png"), QStringLiteral("other.txt")}));

    EXPECT_EQ(names(), (QStringList{QStringLiteral("missing.png"), QStringLiteral("back.png"),
                                    QStringLiteral("edge.png"), QStringLiteral("here.png")}));
    EXPECT_EQ(record(QStringLiteral("missing.png"))->text(QStringLiteral("gone")), QString::number(now));
    // A file that came back gets the mark "0" rather than losing the key, so code that reads
    // "gone" must treat "0" and a missing key alike. The rest of the record, such as its text, is
    // untouched.
    EXPECT_EQ(record(QStringLiteral("back.png"))->text(QStringLiteral("gone")), QStringLiteral("0"));
    EXPECT_EQ(record(QStringLiteral("back.png"))->text(QStringLiteral("ocr")), QStringLiteral("kept"));
    // Positions moved up after the removal; every name still finds its own record.
    for (const QString& n : names())
        EXPECT_EQ(record(n)->text(QStringLiteral("filename")), n);
    // Five records less the expired one: the marks and the removal reached the file too.
    EXPECT_EQ(storedRecords().size(), 4u);
}

TEST_F(ScreenLibTest, SyncThatOnlyExpiresReportsNoChangeButSaves) {
    qint64 now = 1800000000;
    // The clock reads now by reference, so raising the variable later moves the library's time as
    // well.
    lib->clock = [&now] { return now; };
    seed({rec(QStringLiteral("old.png"), 1, {{QStringLiteral("gone"), QString::number(now - 2592000)}}),
          rec(QStringLiteral("here.png"), 2)});
    const QSet<QString> files{QStringLiteral("here.png")};
    // old.png is already marked and at the limit exactly, so nothing changes. Its mark must not be
    // renewed here either: a fresh one would make it 1 second old at the next sync, and it would
    // not expire.
    EXPECT_FALSE(lib->sync(files));
    EXPECT_EQ(names().size(), 2);
    now += 1;
    // The age is now 2592001 and the record goes, yet the result is still false. A caller can't
    // learn of expired records from the return value; the store is checked below because it must
    // be saved all the same.
    EXPECT_FALSE(lib->sync(files));
    EXPECT_EQ(names(), QStringList{QStringLiteral("here.png")});
    ASSERT_EQ(storedRecords().size(), 1u);
    EXPECT_FALSE(record(QStringLiteral("old.png")));
}

TEST_F(ScreenLibTest, AddAppendsNewRecordsAndMergesKnownOnes) {
    seed({rec(QStringLiteral("a.png"), 1,
              {{QStringLiteral("ocr"), QStringLiteral("old text")},
               {QStringLiteral("app"), QStringLiteral("Files")}})});
    const QByteArray before = storeBytes();
    // An unknown name is appended: the bytes already in the file stay as they were and one line
    // follows them.
    lib->add(std::make_shared<GrabData>(rec(QStringLiteral("b.png"), 2)));
    EXPECT_TRUE(storeBytes().startsWith(before));
    EXPECT_EQ(storeLines(), 2);

    // A known name is merged key by key. "ocr" and "ts" take the new values, "width" is added, and
    // "app" stays because the new record doesn't mention it.
    lib->add(std::make_shared<GrabData>(rec(
        QStringLiteral("a.png"), 50,
        {{QStringLiteral("ocr"), QStringLiteral("new")}, {QStringLiteral("width"), QStringLiteral("7")}})));
    const auto a = record(QStringLiteral("a.png"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QStringLiteral("ocr")), QStringLiteral("new"));
    EXPECT_EQ(a->text(QStringLiteral("app")), QStringLiteral("Files"));
    EXPECT_EQ(a->ts(), 50);
    // The object made from the record must show the merged width, not one from before the merge.
    EXPECT_EQ(a->libObject()->width, 7);
    EXPECT_EQ(names().size(), 2);
    // A merge rewrites the store: still two lines, now sealed afresh.
    EXPECT_EQ(storeLines(), 2);
    EXPECT_FALSE(storeBytes().startsWith(before));
    const auto stored = storedRecords();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].value(QStringLiteral("ocr")), QStringLiteral("new"));
}

TEST_F(ScreenLibTest, AddDoesNothingWhileTheLibraryIsOff) {
    seed({rec(QStringLiteral("a.png"), 1)});
    // Bytes are compared rather than records, since a rewrite with the same content would give the
    // same records but other bytes.
    const QByteArray before = storeBytes();
    setFlag("libEnabled", false);
    lib->add(std::make_shared<GrabData>(rec(QStringLiteral("b.png"), 2)));
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(storeBytes(), before);
}

TEST_F(ScreenLibTest, DeleteTrashesOwnFilesOnly) {
    for (const char* n : {"keep-no-record.png", "trash-me.png"})
        touch(QString::fromLatin1(n));
    // Lives until the test ends, so the outside file is still there when its survival is checked.
    QTemporaryDir elsewhere;
    const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("trash-me.png"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    seed({rec(QStringLiteral("trash-me.png"), 1), rec(QStringLiteral("vanished.png"), 2)});
    // Counted before the call, because earlier steps may already have left events behind.
    const int errors = int(Telemetry::shared().events().size());

    // Four cases: a file outside the folder that shares a record's name, a file in the folder
    // without a record, a record whose file is missing, and one with both. Only the last may be
    // moved, so a match by name alone is not enough.
    lib->deleteUrls({outside, path(QStringLiteral("keep-no-record.png")),
                     path(QStringLiteral("vanished.png")), path(QStringLiteral("trash-me.png"))});

    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("keep-no-record.png"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("trash-me.png"))));
    // The file has to turn up in the desktop's Trash, not just disappear, so that the user can
    // still get it back.
    const QString trash = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                              .filePath(QStringLiteral("Trash/files/trash-me.png"));
    EXPECT_TRUE(QFileInfo::exists(trash)) << trash.toStdString();
    // vanished.png could not be moved, so its record stays and the user is told. The two files
    // that aren't the library's own are passed over without a warning.
    EXPECT_EQ(names(), QStringList{QStringLiteral("vanished.png")});
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Failed to delete vanished.png")});
    EXPECT_GT(int(Telemetry::shared().events().size()), errors);
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("function")).toString(),
              QStringLiteral("delete(urls:)"));
    // The store is written after deleteUrls() has returned, so the file is polled for up to three
    // seconds instead of being read once.
    ASSERT_TRUE(waitFor([this] { return storedRecords().size() == 1u; }, 3000));
    EXPECT_EQ(storedRecords()[0].value(QStringLiteral("filename")), QStringLiteral("vanished.png"));
}

TEST_F(ScreenLibTest, GalleryIsNewestFirstAndStable) {
    // gone.png carries a mark other than "0", and ../escape.png has a name that leads out of the
    // folder. Neither may show in the gallery, though both are newer than most of the others.
    seed({rec(QStringLiteral("old.png"), 10), rec(QStringLiteral("twin-1.png"), 20),
          rec(QStringLiteral("twin-2.png"), 20),
          rec(QStringLiteral("gone.png"), 30, {{QStringLiteral("gone"), QStringLiteral("99")}}),
          rec(QStringLiteral("../escape.png"), 40), rec(QStringLiteral("new.png"), 50)});
    // The limit of 100 is above the six records, so it cuts nothing off. The records are held
    // oldest first, and merely reading them backwards would put twin-2 before twin-1; records of
    // equal ts must keep their stored order.
    const auto items = lib->convertToLibObjects(lib->lastRecords(100));
    EXPECT_EQ(itemNames(items), (QStringList{QStringLiteral("new.png"), QStringLiteral("twin-1.png"),
                                             QStringLiteral("twin-2.png"), QStringLiteral("old.png")}));
}

TEST_F(ScreenLibTest, SearchIsPlainTextOverTheNewestRecords) {
    // Only the newest three records, b, c and d, are searched. a.png contains "match" but is the
    // fourth newest, so that query finds d.png alone.
    setLimit(3);
    seed({rec(QStringLiteral("a.png"), 1, {{QStringLiteral("ocr"), QStringLiteral("match")}}),
          rec(QStringLiteral("b.png"), 2, {{QStringLiteral("ocr"), QStringLiteral("Invoice 42")}}),
          rec(QStringLiteral("c.png"), 3, {{QStringLiteral("ocr"), QStringLiteral("~")}}),
          rec(QStringLiteral("d.png"), 4,
              {{QStringLiteral("ocr"), QStringLiteral("another match; (a|b).* [x]")}})});
    // Case is ignored and an empty query finds nothing. Signs with a meaning in patterns stand for
    // themselves: ".*" as a pattern would hit all three records, but only d.png contains those two
    // characters.
    const struct {
        const char* query;
        QStringList found;
    } cases[] = {
        {"match", {QStringLiteral("d.png")}},
        {"INVOICE", {QStringLiteral("b.png")}},
        {"", {}},
        {"~", {QStringLiteral("c.png")}},
        {".*", {QStringLiteral("d.png")}},
        {"(a|b)", {QStringLiteral("d.png")}},
        {"[x]", {QStringLiteral("d.png")}},
        {"%", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(itemNames(lib->search(QString::fromUtf8(c.query))), c.found) << c.query;
}

// A library large enough to be read in several slices finds every match once, newest first,
// with the matches at the slices' edges and in the last, longer slice too.
TEST_F(ScreenLibTest, SearchOfALargeLibraryFindsEveryMatchInOrder) {
    const int n = 5003;
    std::vector<LibRecord> records;
    QStringList expected;
    for (int i = 0; i < n; ++i) {
        // Every seventh record is a hit, and so are those on both sides of 1000 and 2500 and the
        // last one, 5002. A slice that starts one late or stops one short would lose a match.
        const bool hit = i % 7 == 0 || i == 999 || i == 1000 || i == 2499 || i == 2500 || i == n - 1;
        const QString name = QStringLiteral("s%1.png").arg(i);
        // Each ts is different, so there is just one right order. The word stands after a line
        // break and in capitals, so the search has to look past the first line and ignore case.
        records.push_back(rec(name, 1000 + i,
                              {{QStringLiteral("ocr"), hit ? QStringLiteral("line\nthe NEEDLE %1").arg(i)
                                                           : QStringLiteral("nothing here %1").arg(i)}}));
        // Records are made oldest first while results come newest first, hence prepend.
        if (hit) expected.prepend(name);
    }
    seed(records);
    EXPECT_EQ(itemNames(lib->search(QStringLiteral("needle"))), expected);
    EXPECT_TRUE(lib->search(QStringLiteral("haystack")).empty());
}

TEST_F(ScreenLibTest, TopColorsComeFromTheRecordsColours) {
    seed({rec(QStringLiteral("none.png"), 1)});
    EXPECT_TRUE(lib->topColors.empty());
    std::vector<LibRecord> coloured;
    // Red and blue appear in six records each, and x.png below adds a seventh red, so red has to
    // lead.
    for (int i = 0; i < 6; ++i)
        coloured.push_back(rec(QStringLiteral("r%1.png").arg(i), i,
                               {{QStringLiteral("colors"), QStringLiteral("#E02020,#2040E0")}}));
    coloured.push_back(rec(QStringLiteral("x.png"), 9,
                           {{QStringLiteral("colors"), QStringLiteral("#E02020,#000000,#808080")}}));
    seed(coloured);
    // The bounds are loose: red and blue must be there, and there may be no more than eight. The
    // first must be the red one: #E02020 has red 224 and blue 32, while #2040E0 has them the other
    // way round.
    ASSERT_GE(lib->topColors.size(), 2u);
    EXPECT_LE(lib->topColors.size(), 8u);
    EXPECT_GT(lib->topColors[0].red(), 150);
    EXPECT_LT(lib->topColors[0].blue(), 100);
}

// A folder where the store should be: every add fails to reach the disk, and the user hears it
// once; once the folder is gone the next add stores the whole library again.
TEST_F(ScreenLibTest, AStoreThatCannotBeWrittenIsToldOnce) {
    seed({rec(QStringLiteral("a.png"), 1)});
    ASSERT_TRUE(QFile::remove(storePath()));
    // A folder at the store's path makes each write fail, whatever rights the tests run with.
    ASSERT_TRUE(QDir().mkdir(storePath()));
    // The records still go into memory although none reaches the disk; the last part of the test
    // depends on that.
    for (int i = 0; i < 3; ++i)
        lib->add(std::make_shared<GrabData>(rec(QStringLiteral("new-%1.png").arg(i), 10 + i)));
    settle();
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Glimra: the library can't be saved")});
    EXPECT_TRUE(lib->storeProblem().contains(QStringLiteral("is a folder")))
        << lib->storeProblem().toStdString();

    ASSERT_TRUE(QDir().rmdir(storePath()));
    lib->add(std::make_shared<GrabData>(rec(QStringLiteral("after.png"), 20)));
    settle();
    // a.png, the three that failed and after.png make five. Appending only the newest record would
    // leave one, so after a failure the next add has to write the whole list.
    EXPECT_EQ(storedRecords().size(), 5u);
    EXPECT_TRUE(lib->storeProblem().isEmpty());
    // Recovery is silent: still just the one warning from before.
    EXPECT_EQ(warnings.size(), 1);
}

// Loads and rewrites racing each other (the library window attaching while a folder sync saves)
// leave the records whole.
TEST_F(ScreenLibTest, LoadsAndSavesAtOnceKeepEveryRecord) {
    std::vector<LibRecord> all;
    for (int i = 0; i < 500; ++i)
        all.push_back(rec(QStringLiteral("shot-%1.png").arg(i), i));
    seed(all);
    // Each round starts a load and lets two saves run against it. A save working from a
    // half-filled list would cut the file short, and later loads could carry the loss on, so the
    // final counts can show a slip in an early round too.
    for (int round = 0; round < 20; ++round) {
        lib->load();
        DispatchQueue::global().async([this] { lib->save(); });
        DispatchQueue::global().async([this] { lib->save(); });
    }
    settle();
    // loaded alone could be true while another load is under way, and a count taken then might
    // fall short, so both conditions are awaited.
    ASSERT_TRUE(waitFor([this] { return lib->loaded.load() && !lib->isLoading(); }));
    EXPECT_EQ(lib->recordCount(), 500);
    EXPECT_EQ(storedRecords().size(), 500u);
}

// Two libraries over one folder, as two copies of Glimra in two sessions have them: neither's
// rewrite loses what the other added, re-analysed or removed, and each takes in the other's.
TEST_F(ScreenLibTest, TwoLibrariesOnOneFolderKeepEachOthersChanges) {
    loadLibrary();
    // A second instance with its own list in memory; the two share only the folder, the store in
    // it and the settings.
    ScreenLib other(folder, *settings);
    other.load();
    ASSERT_TRUE(waitFor([&] { return other.loaded.load(); }));
    settle();
    // "name/text" of each record, "/gone" added for a gone one, in name order.
    const auto summary = [](std::vector<LibRecord> list) {
        QStringList out;
        // A missing "gone" and "0" both count as present, so a revived record reads the same as
        // one that was never marked.
        for (const LibRecord& r : list)
            out << r.value(QStringLiteral("filename")) + QLatin1Char('/') + r.value(QStringLiteral("ocr")) +
                       (r.value(QStringLiteral("gone"), QStringLiteral("0")) != QLatin1String("0")
                            ? QStringLiteral("/gone")
                            : QString());
        out.sort();
        return out.join(QLatin1Char(' ')).toStdString();
    };
    // Hides the fixture's names() inside this test, because it must work on either library. It
    // takes that library's own recLock while copying.
    const auto names = [&](ScreenLib& l) {
        std::vector<LibRecord> list;
        std::scoped_lock guard(l.recLock);
        for (const auto& r : l.records)
            list.push_back(r->content);
        return summary(list);
    };
    const auto stored = [&] { return summary(storedRecords()); };
    for (const char* n : {"a1.png", "a2.png", "b1.png", "b2.png"})
        touch(QString::fromLatin1(n));
    lib->add(std::make_shared<GrabData>(rec(QStringLiteral("a1.png"), 1)));
    lib->add(std::make_shared<GrabData>(rec(QStringLiteral("a2.png"), 2)));
    other.add(std::make_shared<GrabData>(rec(QStringLiteral("b1.png"), 3)));
    other.add(std::make_shared<GrabData>(rec(QStringLiteral("b2.png"), 4)));

    // The first finds a2.png missing and rewrites the store.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a2.png"))));
    // The first library never added b1.png or b2.png itself. Its rewrite has to carry over the
    // lines the second one appended, or they would be lost here.
    EXPECT_TRUE(lib->sync({QStringLiteral("a1.png"), QStringLiteral("b1.png"), QStringLiteral("b2.png")}));
    // a2.png has two slashes in a row because its text is empty.
    const std::string four = "a1.png/ a2.png//gone b1.png/ b2.png/";
    EXPECT_EQ(stored(), four);
    EXPECT_EQ(names(*lib), four);

    // The second takes that in, once.
    EXPECT_TRUE(other.catchUp());
    EXPECT_EQ(names(other), four);
    // Nothing was written since the last catch-up, so there is nothing to take in and the result
    // is false.
    EXPECT_FALSE(other.catchUp());

    // The second reads a1.png's text; the first moves b2.png to the Trash.
    auto again = std::make_shared<GrabData>(rec(QStringLiteral("a1.png"), 1));
    // Adding a known name merges it, which makes the second library rewrite the store with the new
    // text.
    again->content.insert(QStringLiteral("ocr"), QStringLiteral("read"));
    other.add(again);
    // This rewrite comes from the library that did not read the text itself. It must drop b2.png
    // and still keep "read" on a1.png.
    lib->deleteUrls({path(QStringLiteral("b2.png"))});
    const std::string three = "a1.png/read a2.png//gone b1.png/";
    EXPECT_TRUE(waitFor([&] { return stored() == three; }, 3000)) << stored();
    EXPECT_EQ(names(*lib), three);

    // The second still holds b2.png: its next rewrite leaves it out all the same.
    other.add(std::make_shared<GrabData>(rec(QStringLiteral("b3.png"), 5)));
    // The add alone might only append a line, so save() forces the full rewrite in which b2.png
    // could come back.
    other.save();
    const std::string last = three + " b3.png/";
    EXPECT_EQ(stored(), last);
    EXPECT_EQ(names(other), last);
    // One line for each of a1, a2, b1 and b3: no outdated line stays behind.
    EXPECT_EQ(storeLines(), 4);
}

// A store rewritten elsewhere with lines this copy cannot read (another key, damage): the
// records missing from it may be in those lines, so the next rewrite keeps this copy's.
TEST_F(ScreenLibTest, RecordsMissingFromAStoreWithUnreadableLinesAreKept) {
    seed({rec(QStringLiteral("a.png"), 1), rec(QStringLiteral("b.png"), 2)});
    // Uses the same file with another key, so the line it encodes for a.png can't be read by the
    // library, while the one for b.png, encoded by the library itself, can.
    DataLayer other(storePath(), QStringLiteral("another key of thirty-one chars"));
    ASSERT_TRUE(other.write(lib->data.encodeRec(rec(QStringLiteral("b.png"), 2)) +
                                other.encodeRec(rec(QStringLiteral("a.png"), 1)),
                            false));
    // b.png is known, so this add is a merge and forces a rewrite. a.png seems to be gone from the
    // file at that moment, and without the rule above it would be taken for removed elsewhere.
    lib->add(std::make_shared<GrabData>(
        rec(QStringLiteral("b.png"), 2, {{QStringLiteral("ocr"), QStringLiteral("x")}})));
    QStringList stored;
    for (const LibRecord& r : storedRecords())
        stored << r.value(QStringLiteral("filename"));
    stored.sort();
    EXPECT_EQ(stored.join(QLatin1Char(' ')).toStdString(), "a.png b.png");
    EXPECT_EQ(lib->recordCount(), 2);
}
