#include "ui/findTooltip.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;

namespace {
std::optional<QString> at(QWidget& root, double x, double y) {
    std::optional<QString> result;
    findTooltip(root.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly), x, y, 0, 0, result);
    return result;
}
} // namespace

TEST(findTooltip, TheInnermostTooltipUnderThePointIsFoundAndKeptFromThePlatform) {
    QWidget root;
    root.resize(400, 300);
    auto* box = new QWidget(&root);
    box->setGeometry(100, 100, 200, 100);
    box->setToolTip(QStringLiteral("Box"));
    auto* button = new QPushButton(box);
    button->setGeometry(10, 10, 50, 30);
    button->setToolTip(QStringLiteral("Copy"));
    auto* hidden = new QPushButton(&root);
    hidden->setGeometry(0, 0, 50, 50);
    hidden->setToolTip(QStringLiteral("Hidden"));
    hidden->hide();

    const struct {
        double x, y;
        std::optional<QString> tip;
    } cases[] = {
        {115, 115, QStringLiteral("Copy")}, // the button inside the box, in root coordinates
        {250, 180, QStringLiteral("Box")},
        {10, 10, std::nullopt}, // a hidden view shows nothing
        {350, 20, std::nullopt},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(at(root, c.x, c.y), c.tip) << c.x << "," << c.y << " round " << round;
    // The platform has nothing left to show; the table still knows.
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_TRUE(box->toolTip().isEmpty());
    EXPECT_EQ(hidden->toolTip(), QStringLiteral("Hidden"));

    // A view that is gone takes its entry along: its successor starts without one.
    delete button;
    auto* plain = new QPushButton(box);
    plain->setGeometry(10, 10, 50, 30);
    EXPECT_EQ(at(root, 115, 115), QStringLiteral("Box"));
}
