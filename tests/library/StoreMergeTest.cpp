/*
 * Checks the three-way merge that lets several copies share one store, as a table of small cases.
 * Each case gives what this copy holds, what it last knew of the file, what the file holds now and
 * which names were dropped here, then the expected file and the changes this copy must take in.
 * Records are written as short tags such as "a1", which the helpers turn into entries and back. It
 * works on values in memory alone, with no store on disk.
 */
#include "library/StoreMerge.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// "a1": the record of a.png in its version 1.
LibRecord rec(const QString& tag) {
    // Only the first letter is the name; the rest is the version, kept as the text, so two
    // versions of one name differ in content.
    return {{QStringLiteral("filename"), tag.left(1) + QStringLiteral(".png")},
            {QStringLiteral("ocr"), tag.mid(1)}};
}

// The line is simply the tag and a newline, so a test can tell which side an entry's line came
// from. An empty string gives an empty list.
std::vector<StoreMerge::Entry> entries(const QString& tags) {
    std::vector<StoreMerge::Entry> out;
    for (const QString& tag : tags.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.push_back({rec(tag), tag.toLatin1() + '\n'});
    return out;
}

// Keys come from StoreMerge::nameOf, so they agree with the ones the merge looks up. If a name
// occurs twice, the later record wins.
QHash<QString, LibRecord> byName(const QString& tags) {
    QHash<QString, LibRecord> out;
    for (const StoreMerge::Entry& e : entries(tags))
        out.insert(StoreMerge::nameOf(e.record), e.record);
    return out;
}

// Undoes rec(): a.png with the text "2" becomes "a2" again.
QString tagOf(const LibRecord& r) {
    return r.value(QStringLiteral("filename")).left(1) + r.value(QStringLiteral("ocr"));
}

// Joins the tags in the list's own order, so the comparisons below check order as well as content.
template <class List, class Tag> std::string tags(const List& list, Tag tag) {
    QStringList out;
    for (const auto& item : list)
        out << tag(item);
    return out.join(QLatin1Char(' ')).toStdString();
}

} // namespace

TEST(StoreMerge, EachCopyKeepsWhatItChangedAndTakesWhatOnlyTheFileChanged) {
    // A record missing from ours counts as removed here only if its name is in dropped. Otherwise,
    // as with n1, the copy hadn't taken it in yet and gets it from the file. When both sides
    // changed a record, ours wins; when the file lost one that was changed here, ours stays.
    const struct {
        const char* what;
        const char *ours, *base, *theirs, *dropped;
        const char *file, *added, *replaced, *removed;
        bool whole = true; // every line of the file could be read
    } cases[] = {
        {"no one else wrote", "a1 b1", "a1 b1", "a1 b1", "", "a1 b1", "", "", ""},
        {"another copy added", "a1", "a1", "a1 c1", "", "a1 c1", "c1", "", ""},
        {"changed here", "a2", "a1", "a1", "", "a2", "", "", ""},
        {"changed there", "a1 b1", "a1 b1", "a2 b1", "", "a2 b1", "", "a2", ""},
        {"changed on both sides", "a2", "a1", "a3", "", "a2", "", "", ""},
        {"removed there", "a1 b1", "a1 b1", "b1", "", "b1", "", "", "a1"},
        {"removed there, changed here", "a2", "a1", "", "", "a2", "", "", ""},
        {"removed here", "b1", "a1 b1", "a1 b1", "a", "b1", "", "", ""},
        {"removed here, changed there", "", "a1", "a2", "a", "", "", "", ""},
        {"added here after it was handed over", "a1", "a1 n1", "a1 n1", "", "a1 n1", "n1", "", ""},
        {"new here", "a1 n1", "a1", "a1", "", "a1 n1", "", "", ""},
        {"the file holds a name twice", "", "", "c1 c2", "", "c1", "c1", "", ""},
        {"nothing known of the file", "a1", "", "a2 b1", "", "a1 b1", "b1", "", ""},
        {"missing from a file with lines unread", "a1 b1", "a1 b1", "b2", "", "a1 b2", "", "b2", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSet<QString> dropped;
        // dropped lists bare letters without a version, since a removal concerns the name whatever
        // its content.
        for (const QString& n : QString::fromLatin1(c.dropped).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            dropped.insert(n + QStringLiteral(".png"));
        const StoreMerge::Result r =
            StoreMerge::merge(entries(QLatin1String(c.ours)), byName(QLatin1String(c.base)),
                              entries(QLatin1String(c.theirs)), dropped, c.whole);
        EXPECT_EQ(tags(r.file, [](const StoreMerge::Entry& e) { return tagOf(e.record); }), c.file);
        // Every line is the one its record came with, from this copy or from the file.
        for (const StoreMerge::Entry& e : r.file)
            EXPECT_EQ(e.line, tagOf(e.record).toLatin1() + '\n');
        EXPECT_EQ(tags(r.added, tagOf), c.added);
        // Each replaced item is a pair, and its second part is the record that comes in from the
        // file.
        EXPECT_EQ(tags(r.replaced, [](const auto& p) { return tagOf(p.second); }), c.replaced);
        EXPECT_EQ(tags(r.removed, tagOf), c.removed);
        // The dereferenced strings are tested for their first character, so this is true when at
        // least one of the three lists is expected to hold something.
        EXPECT_EQ(r.changesCopy(), *c.added || *c.replaced || *c.removed);
    }
}
