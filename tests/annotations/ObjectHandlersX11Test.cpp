#include "annotations/CanvasFixture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

using namespace glimra;
using namespace glimra::test;

namespace {

// Another X client's view of the clipboard. The event loop keeps running meanwhile, so this
// process can answer the selection request.
QString clipboardSeenByXclip() {
    QProcess p;
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000)) {
        p.kill();
        waitFor([&] { return p.state() == QProcess::NotRunning; }, 1000);
        return QStringLiteral("<timeout>");
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Another application copies plain text; xclip serves it until one read.
void copyTextElsewhere(const QString& text) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-i")});
    p.write(text.toUtf8());
    p.closeWriteChannel();
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000);
}

} // namespace

TEST(ObjectClipboard, CopyPutsTheMarkerOnTheSystemClipboardAndPastesOffset) {
    Canvas c(2);
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_NE(r, nullptr);
    c.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardSeenByXclip(), "Glimra Rectangle");
    EXPECT_EQ(c.oh.copiedType, "ObjRectangle");
    EXPECT_EQ(lastEvent("copyObject").value("method"), "hotkey:Cmd+C");
    // The object itself never leaves the process.
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QLatin1String("rect")));

    c.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    EXPECT_EQ(c.oh.objects[1]->rect, Rect(120, 80, 100, 60)); // 10 points right and down at dpr 2
    EXPECT_EQ(c.oh.active, 1);
    EXPECT_EQ(lastEvent("paste").value("object"), "ObjRectangle");
    c.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 3u);
    EXPECT_EQ(c.oh.objects[2]->rect, Rect(120, 80, 100, 60)); // same place, on top
    EXPECT_GT(c.oh.objects[2]->layer->zPosition(), c.oh.objects[1]->layer->zPosition());
}

TEST(ObjectClipboard, TextCopiedElsewhereStillPastesTheCopiedObject) {
    Canvas c;
    c.drawRect(100, 100, 200, 160);
    c.key(Qt::Key_C, Qt::ControlModifier);
    copyTextElsewhere(QStringLiteral("hello from elsewhere"));
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() == "hello from elsewhere"; }, 5000));
    c.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    EXPECT_EQ(c.oh.objects[1]->rect, Rect(110, 90, 100, 60));
}

TEST(ObjectClipboard, PasteOutsideTheViewLandsInItsMiddle) {
    Canvas c;
    c.drawRect(100, 100, 200, 160);
    c.key(Qt::Key_C, Qt::ControlModifier);
    // Scroll far away: the offset copy would be wholly out of sight.
    Framer::shared().bx.set(-5000);
    c.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    const Framer& f = Framer::shared();
    const QPointF lo = f.viewToImage(0, 0), up = f.viewToImage(f.area.maxX(), f.area.maxY());
    EXPECT_DOUBLE_EQ(c.oh.objects[1]->rect.midX(), (lo.x() + up.x()) / 2);
    EXPECT_DOUBLE_EQ(c.oh.objects[1]->rect.midY(), (lo.y() + up.y()) / 2);
}

// Alt is Option: with the real pointer and the real Alt key, under a window manager that moves
// windows with another modifier (the test session's jwm uses Super), Alt-drag copies the object.
TEST(ObjectDispatch, RealAltDragDuplicatesWhereTheWindowManagerLeavesAltAlone) {
    Canvas c;
    c.view.activateWindow();
    ASSERT_TRUE(waitFor([&] { return c.view.isActiveWindow(); }, 5000));
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_NE(r, nullptr);
    spin(100);
    const QPoint windowBefore = c.view.mapToGlobal(QPoint(0, 0));
    auto global = [&](double ix, double iy) { return c.view.mapToGlobal(c.at(ix, iy).toPoint()); };
    const QPoint from = global(125, 100), mid = global(135, 95), to = global(145, 90);
    auto num = [](int v) { return QString::number(v); };
    QProcess::execute(QStringLiteral("xdotool"),
                      {"mousemove", num(from.x()), num(from.y()), "keydown", "alt", "mousedown", "1",
                       "mousemove", num(mid.x()), num(mid.y()), "mousemove", num(to.x()), num(to.y()),
                       "mouseup", "1", "keyup", "alt"});
    ASSERT_TRUE(waitFor([&] { return c.oh.objects.size() == 2u && c.oh.objects[1]->rect.x1 != 100; }, 5000))
        << "the window manager took Alt+drag: its windows should move with another modifier";
    EXPECT_EQ(r->rect, Rect(100, 100, 100, 60));
    EXPECT_EQ(c.oh.objects[1]->rect, Rect(120, 90, 100, 60));
    EXPECT_EQ(lastEvent("duplicate").value("method"), "Opt+Drag");
    EXPECT_EQ(c.view.mapToGlobal(QPoint(0, 0)), windowBefore) << "the window stayed where it was";
}
