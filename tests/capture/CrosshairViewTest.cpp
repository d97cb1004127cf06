// The crosshair view pushes the crosshair cursor once on entry and gives it back on exit or
// when it goes away with the pointer inside.
#include "capture/CrosshairView.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace glimra;

namespace {

void enter(QWidget& w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&w, &e);
}

void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
}

int overrideDepth() {
    // Counts the pushed cursors by popping them, then pushes them back.
    int n = 0;
    std::vector<QCursor> stack;
    while (const QCursor* c = QGuiApplication::overrideCursor()) {
        stack.push_back(*c);
        QGuiApplication::restoreOverrideCursor();
        ++n;
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        QGuiApplication::setOverrideCursor(*it);
    return n;
}

} // namespace

TEST(CrosshairView, PushesOnceAndPopsOnExit) {
    CrosshairView view;
    enter(view);
    enter(view); // a second entry does not push again
    EXPECT_TRUE(view.isTrackingCursor);
    ASSERT_EQ(overrideDepth(), 1);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    leave(view);
    leave(view);
    EXPECT_FALSE(view.isTrackingCursor);
    EXPECT_EQ(overrideDepth(), 0);
}

TEST(CrosshairView, GoingAwayWithThePointerInsideGivesTheCursorBack) {
    auto view = std::make_unique<CrosshairView>();
    enter(*view);
    ASSERT_EQ(overrideDepth(), 1);
    view.reset();
    EXPECT_EQ(overrideDepth(), 0);
}
