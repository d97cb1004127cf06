/*
 * Pins the JSON form of a curve point and the -999 sentinel that marks its handles as unset. Text
 * must survive decoding and re-encoding unchanged, and unset handles must still yield a usable
 * curve.
 */
#include "content/Point.h"

#include "core/Json.h"

#include <gtest/gtest.h>

using namespace glimra;

TEST(Point, JsonCarriesAllTenFieldsWithHandlesAsPairs) {
    Point p(1.5, -2);
    p.weight = 0.25;
    p.speed = 3;
    p.width = 4.5;
    p.keep = true;
    p.a = QPointF(7, 8);
    p.len = 9;
    p.cumLen = 10;
    const QString text = encode(p);
    EXPECT_EQ(text, R"({"a":[7,8],"b":[-999,-999],"cumLen":10,"keep":true,"len":9,"speed":3,"weight":0.25,)"
                    R"("width":4.5,"x":1.5,"y":-2})");
    Point back;
    ASSERT_TRUE(decode(text, back));
    EXPECT_EQ(encode(back), text);
    EXPECT_TRUE(Point::isSet(back.a));
    EXPECT_FALSE(Point::isSet(back.b));
    // b is unset, so the outgoing handle falls back to the point's own position.
    EXPECT_EQ(back.outHandle(), back.pos());

    // Every key is required, and a handle is exactly two numbers.
    Point untouched(5, 5);
    for (const QString& broken : {QString(text).remove(QStringLiteral(R"("keep":true,)")),
                                  QString(text).replace(QStringLiteral("[7,8]"), QStringLiteral("[7]")),
                                  QString(text).replace(QStringLiteral("[7,8]"), QStringLiteral("7"))}) {
        // A failed decode leaves its target alone, so one Point serves all three broken texts.
        EXPECT_FALSE(decode(broken, untouched)) << broken.toStdString();
        EXPECT_EQ(untouched.pos(), QPointF(5, 5));
    }
}

TEST(Point, UnsetHandlesMakeTheCurveStraight) {
    const Point p0(0, 0), p1(10, 0);
    EXPECT_EQ(p0.curveTo(p1, 0.5), QPointF(5, 0));
    Point bent = p0;
    bent.b = QPointF(0, 8);
    Point end = p1;
    end.a = QPointF(10, 8);
    // Control heights 0, 8, 8, 0 at the midpoint give (3 * 8 + 3 * 8) / 8 = 6.
    EXPECT_DOUBLE_EQ(bent.curveTo(end, 0.5).y(), 6);
    // A handle is unset when either coordinate is -999.
    EXPECT_FALSE(Point::isSet(QPointF(-999, 3)));
    EXPECT_TRUE(Point::isSet(QPointF(-998.5, 3)));
}
