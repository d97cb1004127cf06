/*
 * Presses A twice, with Ctrl to call the hub's capture hook once and arm no tool, then plain to
 * arm the arrow and leave the count at one.
 */
#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

TEST(EditorKeys, CtrlAAddsACaptureAndAArmsTheArrow) {
    Canvas c;
    int appended = 0;
    EditorKeys::shared().hub.appendCapture = [&] { ++appended; };
    c.key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    EXPECT_EQ(appended, 1);
    EXPECT_TRUE(c.oh.createOnClick.isEmpty());
    c.key(Qt::Key_A, {}, QStringLiteral("a"));
    EXPECT_EQ(appended, 1);
    EXPECT_EQ(c.oh.createOnClick, "ObjArrow");
    EditorKeys::shared().hub.appendCapture = nullptr;
}
