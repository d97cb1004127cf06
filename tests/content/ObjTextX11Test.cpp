#include "annotations/CanvasFixture.h"

#include "content/OTHelper.h"
#include "content/ObjText.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace glimra;
using namespace glimra::test;

namespace {

// Input through the X server's test extension, as a user gives it.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

QImage grabScreen(QWidget& view) {
    return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ObjText, TypingInARealWindowGoesToTheEditorAndBackToTheCanvas) {
    UserDefaults::standard().remove(QStringLiteral("Glimra.ObjText: size"));
    UserDefaults::standard().remove(QStringLiteral("Glimra.ObjText: pointerPresent"));
    Canvas c(1, 400, 300);
    ASSERT_TRUE(waitFor([&] { return c.view.windowHandle() && c.view.windowHandle()->isExposed(); }));
    c.view.raise();
    c.view.activateWindow();
    ASSERT_TRUE(waitFor([&] { return c.view.isActiveWindow(); }));

    // The window's own Undo shortcut, as the editor window has one.
    int canvasUndos = 0;
    QAction undo(&c.view);
    undo.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    undo.setShortcutContext(Qt::WindowShortcut);
    QObject::connect(&undo, &QAction::triggered, [&] { ++canvasUndos; });
    c.view.addAction(&undo);

    // T arms the text tool; a click makes the text and opens its editor.
    ASSERT_TRUE(xdotool({"key", "t"}));
    ASSERT_TRUE(waitFor([&] { return c.oh.createOnClick == "ObjText"; }));
    const QPoint at = c.view.mapToGlobal(c.at(80, 200).toPoint());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return !c.oh.objects.empty() && c.oh.objects.back()->state == "editing"; }));
    auto* o = dynamic_cast<ObjText*>(c.oh.objects.back().get());
    ASSERT_TRUE(o && o->editor);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == o->editor.data(); }));

    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Hello X11"}));
    ASSERT_TRUE(waitFor([&] { return o->editor->string() == "Hello X11"; }))
        << o->editor->string().toStdString();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return o->state == "selected"; }));
    EXPECT_EQ(o->text, "Hello X11");
    EXPECT_FALSE(o->editor->isVisible());
    // The canvas has the keys again: Return reopens the editor, and typing goes on.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &c.view; }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(
        waitFor([&] { return o->state == "editing" && QApplication::focusWidget() == o->editor.data(); }));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", " again"}));
    ASSERT_TRUE(waitFor([&] { return o->editor->string() == "Hello X11 again"; }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return o->state == "selected"; }));
    EXPECT_EQ(o->text, "Hello X11 again");
    // With the canvas focused the window's shortcut has the key.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &c.view; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+z"}));
    EXPECT_TRUE(waitFor([&] { return canvasUndos == 1; }));

    // The screen shows the committed box in the object colour where the text lies.
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    // Inside the box's left inset, clear of the letters.
    const QPointF inside = c.at(o->rect.x1, o->rect.y1 + o->rect.height / 2);
    QImage shown;
    EXPECT_TRUE(waitFor([&] {
        shown = grabScreen(c.view);
        // Within compositing's rounding of the shadowed group.
        const QColor px = shown.pixelColor(inside.toPoint()), want = o->color.toRgb();
        return std::abs(px.red() - want.red()) <= 2 && std::abs(px.green() - want.green()) <= 2 &&
               std::abs(px.blue() - want.blue()) <= 2;
    })) << shown.pixelColor(inside.toPoint()).name().toStdString();
}
