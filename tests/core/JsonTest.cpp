/*
 * Checks the round trip of encode and decode on two small types. Their static fields functions
 * hand each member with its key to a visitor, so one list serves both directions. The tests fix
 * the exact text, the empty result for non-finite numbers and the rule that a failed decode keeps
 * the earlier value.
 */
#include "core/Json.h"
#include "core/Telemetry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

struct Inner {
    double x = 0;
    int n = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("x", s.x);
        v("n", s.n);
    }
};

struct Record {
    QString b;
    bool a = false;
    std::optional<QString> maybe;
    std::vector<Inner> points;
    std::vector<std::pair<QString, QString>> objects;
    double zoom = 1;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        // The visit order has b before a, so the sorted keys in the output cannot come from this
        // list.
        v("b", s.b);
        v("a", s.a);
        v("maybe", s.maybe);
        v("points", s.points);
        v("objects", s.objects);
        v("zoom", s.zoom);
    }
};

} // namespace

TEST(Json, KeysAreSortedAtEveryLevelAndTheOutputIsCompact) {
    Record r;
    r.b = QStringLiteral("text \"quoted\"");
    r.points = {{1.5, 2}, {-3, 4}};
    r.objects = {{QStringLiteral("Glimra.ObjArrow"), QStringLiteral("{}")}};
    r.zoom = 3.0;
    const QString text = encode(r);
    EXPECT_EQ(text, QStringLiteral("{\"a\":false,\"b\":\"text \\\"quoted\\\"\",\"objects\":[[\"Glimra.ObjArrow\",\"{}\"]],"
                                   "\"points\":[{\"n\":2,\"x\":1.5},{\"n\":4,\"x\":-3}],\"zoom\":3}"));
    EXPECT_EQ(encode(r), text);

    Record back;
    ASSERT_TRUE(decode(text, back));
    EXPECT_EQ(encode(back), text);
    // The empty optional wrote no "maybe" key at all, and the absent key reads back as an empty
    // optional.
    EXPECT_FALSE(back.maybe.has_value());
}

TEST(Json, NonFiniteNumbersGiveEmptyTextAndOneReport) {
    Record r;
    r.points = {{std::numeric_limits<double>::infinity(), 1}};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(encode(r), QString());
    ::testing::internal::GetCapturedStderr();
    const QVariantList events = Telemetry::shared().events();
    // NaN is encoded only after this list was taken, so the single event belongs to the infinity.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("message")).toString(), QStringLiteral("Can't encode into JSON"));
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("function")).toString(), QStringLiteral("encode(_:)"));
    EXPECT_EQ(encode(std::nan("")), QString());
}

TEST(Json, DecodeRejectsWhatDoesNotFitAndLeavesTheTargetAlone) {
    Record r;
    r.b = QStringLiteral("keep");
    // In order: no text, an unclosed object, an array at the top, a number for a bool, a point
    // without n, and a pair with one element.
    const char* bad[] = {"", "{", "[]", "{\"a\":1,\"b\":\"x\",\"objects\":[],\"points\":[],\"zoom\":1}",
                         "{\"a\":true,\"b\":\"x\",\"objects\":[],\"points\":[{\"x\":1}],\"zoom\":1}",
                         "{\"a\":true,\"b\":\"x\",\"objects\":[[\"one\"]],\"points\":[],\"zoom\":1}"};
    for (const char* text : bad) {
        EXPECT_FALSE(decode(QString::fromUtf8(text), r)) << text;
        // The last three inputs carry a valid b, so writing fields before the error is found would
        // show here.
        EXPECT_EQ(r.b, QStringLiteral("keep"));
    }
}
