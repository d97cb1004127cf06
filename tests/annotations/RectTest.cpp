/*
 * Checks rectangle intersection, normalisation of negative sizes, and the JSON form, including
 * what decoding and encoding refuse.
 */
#include "annotations/Rect.h"
#include "core/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

TEST(Rect, FormIntersection) {
    // Without overlap, the result starts at the larger of the two minimum sides and its size stops
    // at zero: 0..5 against 10..15 gives x 10, width 0. Rectangles that only touch keep the shared
    // edge, here width 0 and height 5.
    const struct {
        Rect a, b, expected;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},  {{10, 10, -10, -10}, {0, 0, 5, 5}, {0, 0, 5, 5}},
        {{0, 0, 5, 5}, {10, 20, 5, 5}, {10, 20, 0, 0}},  {{0, 0, 5, 5}, {5, 0, 5, 5}, {5, 0, 0, 5}},
        {{0, 0, 10, 10}, {2, -5, 3, 30}, {2, 0, 3, 10}},
    };
    for (const auto& c : cases) {
        // formIntersection changes its object in place, so the const table entry is copied first.
        Rect r = c.a;
        r.formIntersection(c.b);
        EXPECT_EQ(r, c.expected) << r.x1 << "," << r.y1 << "," << r.width << "," << r.height;
    }
}

TEST(Rect, NormalisedSidesAndCentre) {
    // Negative sizes extend back from the origin: x spans 10 - 4 = 6 to 10, with its middle at 8.
    const Rect r(10, 20, -4, -6);
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.midY(), 17);
    EXPECT_EQ(r.normalized(), Rect(6, 14, 4, 6));
}

TEST(Rect, JsonRoundTrip) {
    EXPECT_EQ(encode(Rect(1, 2, 3, 4)), QStringLiteral("{\"height\":4,\"width\":3,\"x1\":1,\"y1\":2}"));
    Rect back;
    // An unknown key is ignored.
    ASSERT_TRUE(decode(QStringLiteral("{\"height\":4,\"width\":3,\"x1\":1,\"y1\":2,\"extra\":true}"), back));
    EXPECT_EQ(back, Rect(1, 2, 3, 4));
    EXPECT_EQ(encode(Rect(-1.5, 0, 2.25, -3)),
              QStringLiteral("{\"height\":-3,\"width\":2.25,\"x1\":-1.5,\"y1\":0}"));
}

TEST(Rect, BadJsonAndNonFiniteValuesFail) {
    // Both bad inputs hold a valid x1 of 1, so a partial write would replace a 7.
    Rect r(7, 7, 7, 7);
    EXPECT_FALSE(decode(QStringLiteral("{\"x1\":1,\"y1\":2,\"width\":3}"), r));
    EXPECT_FALSE(decode(QStringLiteral("{\"x1\":1,\"y1\":\"2\",\"width\":3,\"height\":4}"), r));
    EXPECT_EQ(r, Rect(7, 7, 7, 7)) << "a failed decode leaves the record alone";
    EXPECT_EQ(encode(Rect(0, 0, INFINITY, 1)), QString()) << "no non-finite number reaches JSON";
    EXPECT_FALSE(Rect(0, NAN, 1, 1).isFinite());
}
