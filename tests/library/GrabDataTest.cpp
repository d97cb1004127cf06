/*
 * Checks how a GrabData record turns its string map into typed values, a file path and a gallery
 * item. The small tests feed getInt(), colors() and gone() good, malformed and absent values. The
 * path tests depend on the library folder, which is global state reached through libFolder() and
 * setLibFolder(). The last tests follow the item from libObject() through being built, hidden by
 * setGone() and rebuilt by updateLibObject().
 */
#include "library/GrabData.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Remembers the folder before replacing it and puts it back in the destructor, which also runs
// when a failed ASSERT leaves the test early.
struct FolderScope {
    explicit FolderScope(const QString& folder) : saved(libFolder()) { setLibFolder(folder); }
    ~FolderScope() { setLibFolder(saved); }
    QString saved;
};

} // namespace

TEST(GrabData, GetIntReadsOnlyPlainDecimals) {
    const struct {
        const char* value; // nullptr: key absent
        qint64 expected;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-3", -3},
        {"", 0},
        {"4x", 0},
        {nullptr, 0},
        {"99999999999999999999", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-", 0},
        {"+", 0},
        {" 7", 0},
        {"1.5", 0},
        {"0x10", 0},
    };
    // Text that is not wholly a decimal number gives 0, and so does 99999999999999999999, which
    // does not fit a qint64. The largest value that fits, 9223372036854775807, still reads
    // exactly.
    for (const auto& c : cases) {
        GrabData rec;
        if (c.value) rec.content.insert(QStringLiteral("width"), QString::fromLatin1(c.value));
        EXPECT_EQ(rec.getInt(QStringLiteral("width")), c.expected) << (c.value ? c.value : "(absent)");
    }
}

TEST(GrabData, ColorsSplitAtCommas) {
    GrabData two({{QStringLiteral("colors"), QStringLiteral("#FF0000,#00FF00")}});
    EXPECT_EQ(two.colors(), (QStringList{QStringLiteral("#FF0000"), QStringLiteral("#00FF00")}));
    // Splitting an empty QString gives a list with one empty entry by default, so an empty value
    // needs its own handling to come out as no colours.
    GrabData empty({{QStringLiteral("colors"), QString()}});
    EXPECT_TRUE(empty.colors().isEmpty());
    EXPECT_TRUE(GrabData().colors().isEmpty());
}

TEST(GrabData, GoneOnlyWithAPositiveTime) {
    EXPECT_GE(GrabData({{QStringLiteral("gone"), QStringLiteral("1700000000")}}).gone(), 1);
    EXPECT_EQ(GrabData({{QStringLiteral("gone"), QStringLiteral("0")}}).gone(), 0);
    EXPECT_EQ(GrabData().gone(), 0);
}

TEST(GrabData, FileStaysInsideTheLibraryFolder) {
    FolderScope scope(QStringLiteral("/srv/shots"));
    const struct {
        const char* name;
        const char* expected; // nullptr: no file
    } cases[] = {
        {"SCR-1.png", "/srv/shots/SCR-1.png"},
        {"name with spaces.png", "/srv/shots/name with spaces.png"},
        {"../secret.png", nullptr},
        {"..", nullptr},
        {"sub/x.png", nullptr},
        {"/etc/passwd", nullptr},
        {"", nullptr},
    };
    // A name has to be a plain entry of the folder: even sub/x.png, which would lie inside it,
    // gives no path. Spaces are kept as they are, not percent-encoded.
    for (const auto& c : cases) {
        GrabData rec({{QStringLiteral("filename"), QString::fromUtf8(c.name)}});
        const auto url = rec.fileURL();
        if (c.expected)
            EXPECT_EQ(url.value_or(QString()), QString::fromUtf8(c.expected)) << c.name;
        else
            EXPECT_FALSE(url) << c.name;
    }
}

TEST(GrabData, NoFileWithoutALibraryFolderAndTriesAgainLater) {
    FolderScope scope(QString());
    GrabData rec({{QStringLiteral("filename"), QStringLiteral("a.png")}});
    EXPECT_FALSE(rec.fileURL());
    setLibFolder(QStringLiteral("/srv/shots"));
    // The same record is asked a second time, so a lookup that found nothing must not be kept as
    // the answer.
    EXPECT_EQ(rec.fileURL().value_or(QString()), QStringLiteral("/srv/shots/a.png"));
}

TEST(GrabData, GalleryItemFromTheRecord) {
    FolderScope scope(QStringLiteral("/srv/shots"));
    GrabData full({{QStringLiteral("filename"), QStringLiteral("a.png")},
                   {QStringLiteral("width"), QStringLiteral("640")},
                   {QStringLiteral("height"), QStringLiteral("480")},
                   {QStringLiteral("basecolor"), QStringLiteral("#336699")}});
    const auto item = full.libObject();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->fileURL, QStringLiteral("/srv/shots/a.png"));
    EXPECT_EQ(item->width, 640);
    EXPECT_EQ(item->height, 480);
    EXPECT_EQ(item->baseColor, QColor(0x33, 0x66, 0x99));

    // Missing sizes become 0. QColor itself knows the name teal, yet the expected base colour is
    // black: a value not written as hex does not count as a colour here.
    GrabData bare({{QStringLiteral("filename"), QStringLiteral("b.png")},
                   {QStringLiteral("basecolor"), QStringLiteral("teal")}});
    const auto plain = bare.libObject();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 0);
    EXPECT_EQ(plain->height, 0);
    EXPECT_EQ(plain->baseColor, QColor(0, 0, 0));
}

TEST(GrabData, GoneRecordHidesItsCachedItemUntilItReturns) {
    FolderScope scope(QStringLiteral("/srv/shots"));
    GrabData rec({{QStringLiteral("filename"), QStringLiteral("a.png")},
                  {QStringLiteral("width"), QStringLiteral("5")}});
    ASSERT_TRUE(rec.libObject());
    rec.setGone(1700000000);
    EXPECT_FALSE(rec.libObject());
    rec.setGone(0);
    // Clearing the time is enough to get the item back, without a call to updateLibObject().
    ASSERT_TRUE(rec.libObject());
    EXPECT_EQ(rec.libObject()->width, 5);
}

TEST(GrabData, UpdateRebuildsTheItemEvenWhileGone) {
    FolderScope scope(QStringLiteral("/srv/shots"));
    GrabData rec({{QStringLiteral("filename"), QStringLiteral("a.png")},
                  {QStringLiteral("width"), QStringLiteral("5")}});
    // This call builds an item with width 5, so a stale copy would show as 5 instead of 9 at the
    // end. The update happens while libObject() returns nothing, and must take effect all the
    // same.
    ASSERT_TRUE(rec.libObject());
    rec.setGone(1700000000);
    rec.content.insert(QStringLiteral("width"), QStringLiteral("9"));
    rec.updateLibObject();
    rec.setGone(0);
    EXPECT_EQ(rec.libObject()->width, 9);
}
