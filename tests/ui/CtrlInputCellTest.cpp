// The input cell's own box, at rest and while edited, and the place of its text.
#include "ui/CtrlInputCell.h"

#include "support/TestUtil.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A shown window with the cell above a plain line edit. The second field takes the focus, so the
// cell starts at rest and a test can move the focus in and out. Both fields are children of
// `window` and die with the Form.
struct Form {
    QWidget window;
    CtrlInputCell* cell;
    QLineEdit* other;
    Form() {
        auto* layout = new QVBoxLayout(&window);
        cell = new CtrlInputCell(QStringLiteral("  mmm"), &window);
        cell->setFixedSize(160, 28);
        other = new QLineEdit(&window);
        layout->addWidget(cell);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        other->setFocus();
        // Activation and focus come back through the event loop, so the constructor waits for both
        // before a test reads the cell's state.
        test::waitFor([&] { return window.isActiveWindow() && other->hasFocus(); });
    }
};

// The box of the dark (text) pixels inside the cell, right of `from`.
QRect textBox(const QImage& shown, int from = 0) {
    // Starts null: the first dark pixel becomes the box and later ones widen it. With no dark
    // pixel it stays empty, which a caller has to rule out before comparing.
    QRect box;
    // The margin of three pixels keeps the cell's own border out of the search; the edited border
    // covers the outermost two.
    for (int y = 3; y < shown.height() - 3; ++y)
        for (int x = std::max(3, from); x < shown.width() - 3; ++x)
            if (shown.pixelColor(x, y).lightness() < 128) box |= QRect(x, y, 1, 1);
    return box;
}

// Compares red, green and blue one by one and ignores alpha; each may differ by `tolerance`
// levels.
bool nearColour(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(CtrlInputCell, AtRestAFaintBoxOfTheTextColourInsetByAPoint) {
    Form f;
    EXPECT_EQ(f.cell->borderColor, QColor(Qt::black));
    EXPECT_EQ(f.cell->cornerRadius, 5.0);
    ASSERT_FALSE(f.cell->isEditing());
    const CtrlInputCell::Box b = f.cell->box();
    EXPECT_EQ(b.lineWidth, 0.5);
    // 1.25 is the inset of 1 plus half the 0.5 line, so the outer edge of the stroke lies exactly
    // 1 inside the cell. Both sides together take 2.5 from each dimension.
    EXPECT_EQ(b.rect, QRectF(1.25, 1.25, 160 - 2.5, 28 - 2.5));
    const QColor text = f.cell->palette().color(QPalette::Text);
    EXPECT_EQ(b.fill.rgb(), text.rgb());
    // 0.002 is just over half a step of 8-bit alpha (1/510, about 0.00196), so a value rounded to
    // 255 levels still passes.
    EXPECT_NEAR(b.fill.alphaF(), 0.07, 0.002);
    EXPECT_NEAR(b.stroke.alphaF(), 0.13, 0.002);

    // Drawn: inside the box the window's ground tinted by the fill, outside the rounded corner
    // the ground itself.
    const QImage shown = f.cell->grab().toImage();
    const QColor ground = f.window.palette().color(QPalette::Window);
    // Mixes `c` over the ground with opacity `a`: black at 0.07 over a channel of 240 gives 240 *
    // 0.93 = 223.2, so 223.
    auto over = [&](QColor c, double a) {
        return QColor(int(std::lround(ground.red() * (1 - a) + c.red() * a)),
                      int(std::lround(ground.green() * (1 - a) + c.green() * a)),
                      int(std::lround(ground.blue() * (1 - a) + c.blue() * a)));
    };
    // x = 150 is to the right of the short text but still inside the box, whose right edge is at
    // 158.75.
    EXPECT_TRUE(nearColour(shown.pixelColor(150, 14), over(text, 0.07)))
        << shown.pixelColor(150, 14).name().toStdString();
    EXPECT_TRUE(nearColour(shown.pixelColor(0, 0), ground)) << shown.pixelColor(0, 0).name().toStdString();
}

TEST(CtrlInputCell, EditedItDrawsTheAccentBoxAndKeepsTheTextWhereItWas) {
    Form f;
    // Measured before the focus moves, as the reference for the edited state.
    const QRect atRest = textBox(f.cell->grab().toImage());
    ASSERT_FALSE(atRest.isEmpty());
    f.cell->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return f.cell->hasFocus(); }));
    f.cell->setCursorPosition(0); // the cursor stands left of the text
    ASSERT_TRUE(f.cell->isEditing());
    const CtrlInputCell::Box b = f.cell->box();
    EXPECT_EQ(b.lineWidth, 2.0);
    // A line of 2 centred 1 inside the cell covers the outermost two pixels, so the stroke reaches
    // the cell's edge. The pixel (80, 1) read below lies on its top side.
    EXPECT_EQ(b.rect, QRectF(1, 1, 158, 26));
    const QPalette& p = f.cell->palette();
    EXPECT_EQ(b.fill, p.color(QPalette::Button));
    // name() compares 8-bit channels; comparing the QColor values directly would also see
    // differences in their finer 16-bit storage.
    EXPECT_EQ(b.stroke.name(),
              CtrlInputCell::blended(p.color(QPalette::Highlight), 0.3, p.color(QPalette::Button)).name());
    const QImage shown = f.cell->grab().toImage();
    // The search starts at the old left edge, which leaves out the cursor standing before the two
    // leading spaces. A shift to the right would still change the left edge of the result, a shift
    // to the left its right edge.
    EXPECT_EQ(textBox(shown, atRest.left()), atRest) << "the text moved when editing began";
    EXPECT_TRUE(nearColour(shown.pixelColor(80, 1), b.stroke, 6))
        << shown.pixelColor(80, 1).name().toStdString();

    // Leaving the field puts the faint box back.
    f.other->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return !f.cell->hasFocus(); }));
    EXPECT_EQ(f.cell->box().lineWidth, 0.5);
}

TEST(CtrlInputCell, WithoutATextColourTheGridGreyTakesItsPlace) {
    Form f;
    QPalette p = f.cell->palette();
    // An invalid colour stands for "no text colour"; the assertion below makes sure that it
    // survived in the palette the cell uses.
    p.setColor(QPalette::Text, QColor());
    f.cell->setPalette(p);
    const QPalette& used = f.cell->palette();
    ASSERT_FALSE(used.color(QPalette::Text).isValid());
    const CtrlInputCell::Box b = f.cell->box();
    const QColor grid = used.color(QPalette::Mid), control = used.color(QPalette::Button);
    // The fraction is the share of the second colour: the fill is 85 % grid and 15 % control, the
    // stroke 90 % and 10 %, so the stroke stays nearer to the grid colour.
    EXPECT_EQ(b.fill, CtrlInputCell::blended(grid, 0.15, control));
    EXPECT_EQ(b.stroke, CtrlInputCell::blended(grid, 0.10, control));
    EXPECT_NE(b.fill, b.stroke);
}

TEST(CtrlInputCell, BlendsMoveEachChannelByTheFraction) {
    const struct {
        QColor a, b;
        double fraction;
        QColor expected;
    } cases[] = {
        {QColor(0, 0, 0), QColor(200, 100, 50), 0.3, QColor(60, 30, 15)},
        {QColor(200, 100, 50), QColor(0, 0, 0), 1.0, QColor(0, 0, 0)},
        {QColor(10, 20, 30), QColor(250, 250, 250), 0.0, QColor(10, 20, 30)},
    };
    // 0.3 of the way from black to (200, 100, 50) is (60, 30, 15); a fraction of 1 gives the
    // second colour and 0 the first.
    for (const auto& c : cases)
        EXPECT_EQ(CtrlInputCell::blended(c.a, c.fraction, c.b).name(), c.expected.name()) << c.fraction;
    // An invalid input colour makes the result invalid instead of blending as black.
    EXPECT_FALSE(CtrlInputCell::blended(QColor(), 0.5, Qt::white).isValid());
}
