/*
 * Drives a toolbar filled from the main window's own tool table through layout, selection, clicks
 * and hover. Layout splits the fifteen tools between visible buttons and the menu behind "More
 * tools", and the other tests build on that split: a tool chosen from the menu has to show on
 * "More tools" instead. The split is read from the hidden flags of the buttons and the visible
 * actions of the menu, so layoutItems() has to run after a change of capacity before either is
 * read.
 */
#include "ui/CtrlToolbar.h"

#include "ui/CtrlButtonHover.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Takes the titles and images from the real table, so a tool added, renamed or moved there changes
// the counts and names expected below.
std::vector<CtrlToolbar::Item> editorTable() {
    std::vector<CtrlToolbar::Item> items;
    for (const auto& t : MainWindowController::toolTable())
        items.push_back({t.title, t.image});
    return items;
}

// A toolbar in a shown window. `capacity` limits the slots and `width` limits what fits, and the
// smaller of the two decides. The window is the parent and deletes the bar.
struct Bar {
    QWidget window;
    CtrlToolbar* bar;
    explicit Bar(int capacity, int width, bool hover = false) {
        bar = new CtrlToolbar(&window);
        bar->maxCapacity = capacity;
        bar->isHoverStyle = hover;
        bar->setItems(editorTable());
        bar->setGeometry(0, 0, width, 30);
        window.resize(width + 100, 40);
        window.show();
        // Laid out by hand, so the tests need not wait for the event loop.
        bar->layoutItems();
    }
    // Finds the first button whose title contains the word, case-sensitively and hidden ones
    // included; null when there is none.
    QAbstractButton* button(const QString& word) const {
        for (QAbstractButton* b : bar->buttons())
            if (b->text().contains(word)) return b;
        return nullptr;
    }
    // isHidden() reads the button's own flag, whereas isVisible() would also depend on the window
    // being on screen.
    QStringList shown() const {
        QStringList titles;
        for (QAbstractButton* b : bar->buttons())
            if (!b->isHidden()) titles << b->text();
        return titles;
    }
    QStringList menu() const {
        QStringList titles;
        for (QAction* a : bar->backupMenu->actions())
            if (a->isVisible()) titles << a->text();
        return titles;
    }
};

QImage render(const QIcon& icon) {
    return icon.pixmap(QSize(24, 20), 1.0).toImage();
}

} // namespace

TEST(CtrlToolbar, ElevenSlotsShowTenToolsAndMoreWithTheRestInTheMenu) {
    Bar b(11, 1000);
    const QStringList shown = b.shown();
    ASSERT_EQ(shown.size(), 11);
    EXPECT_EQ(shown.first(), QStringLiteral("Crop/Select (V)"));
    EXPECT_EQ(shown[9], QStringLiteral("Highlighter (H)"));
    EXPECT_EQ(shown[10], QStringLiteral("More tools"));
    // A slot is 32 wide, a 30-wide button and a gap of 2, so the eleventh starts at 320. "More
    // tools" takes that slot itself, which leaves ten for tools and five tools for the menu.
    EXPECT_EQ(b.bar->btnMore->x(), 10 * 32);
    EXPECT_EQ(b.menu(), (QStringList{"Spotlight", "Counter", "Oval", "Line", "Paste Image"}));
    // The toolbar asks for all fifteen items plus one gap.
    EXPECT_EQ(b.bar->sizeHint().width(), 482);
}

TEST(CtrlToolbar, NarrowWindowMovesMoreToolsIntoTheMenu) {
    // 202 wide: six slots take 192, and the remaining 10 are too few for a seventh, so the width
    // decides and not the capacity of 11.
    Bar b(11, 6 * 32 + 10);
    // Six whole slots: five tools and "More tools" in the sixth.
    EXPECT_EQ(b.shown().size(), 6);
    EXPECT_EQ(b.bar->btnMore->x(), 5 * 32);
    // The menu carries on where the buttons stop, with the sixth tool, and holds the other ten of
    // fifteen.
    EXPECT_EQ(b.menu().first(), QStringLiteral("Backdrop"));
    EXPECT_EQ(b.menu().size(), 10);
}

TEST(CtrlToolbar, GrowingToolbarShowsEverythingAndAPointOfSlackStillFits) {
    // Sixteen slots of 32 counted, less one item width: 482.
    const int needed = 16 * 32 - 30;
    for (const int width : {1200, needed - 1}) {
        Bar b(999, width);
        EXPECT_EQ(b.shown().size(), 15) << width;
        EXPECT_TRUE(b.bar->btnMore->isHidden()) << width;
        EXPECT_TRUE(b.menu().isEmpty()) << width;
    }
    // 481 still passes for 482, but at 480 the slack is used up and "More tools" comes back.
    Bar tight(999, needed - 2);
    EXPECT_FALSE(tight.bar->btnMore->isHidden());
}

TEST(CtrlToolbar, SelectingAToolInTheMenuLightsMoreWithItsIconUntilItShowsAgain) {
    Bar b(11, 1000);
    const QImage plain = render(CtrlToolbar::iconNamed(QStringLiteral("20-more")));
    // The lower-case name finds the button titled "Line", so the search ignores case.
    b.bar->selectItem(QStringLiteral("line"));
    QAbstractButton* line = b.button(QStringLiteral("Line"));
    EXPECT_TRUE(line->isChecked());
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(b.bar->btnMore->isChecked());
    // Line is checked but hidden, so "More tools" stands in for it, lit and with an icon composed
    // from Line's button. The next check proves that this icon differs from the plain one.
    EXPECT_EQ(render(b.bar->btnMore->icon()), render(CtrlToolbar::compositeIcon(*line)));
    EXPECT_NE(render(b.bar->btnMore->icon()), plain);
    for (QAbstractButton* other : b.bar->buttons())
        if (other != line && other != b.bar->btnMore)
            EXPECT_FALSE(other->isChecked()) << other->text().toStdString();

    // Room for every tool: Line shows again and "More tools" goes back to its plain self.
    b.bar->maxCapacity = 999;
    // The new capacity takes effect through this layout pass, which also restores "More tools".
    b.bar->layoutItems();
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->isChecked());
    EXPECT_FALSE(b.bar->btnMore->isChecked());
    EXPECT_EQ(render(b.bar->btnMore->icon()), plain);

    // A name that no title contains turns everything off.
    b.bar->selectItem(QStringLiteral("nothing"));
    for (QAbstractButton* any : b.bar->buttons())
        EXPECT_FALSE(any->isChecked());
}

TEST(CtrlToolbar, MenuTitlesAndKeys) {
    const struct {
        const char* title;
        const char* menuTitle;
        const char* key;
        bool command;
    } cases[] = {
        {"Arrow (A)", "Arrow", "a", false},
        {"Ruler (1 or 2)", "Ruler (1 or 2)", "", false},
        {"Add Capture (Ctrl+A)", "Add Capture", "a", true},
        {"Paste Image (Ctrl+V)", "Paste Image", "v", true},
        {"More tools", "More tools", "", false},
    };
    // A single letter in brackets is cut from the title and becomes the key in lower case; "Ctrl+"
    // before it sets the command flag. "(1 or 2)" is not a single key, so that title stays whole
    // and its key is empty.
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check passes only if menuKey()
        // writes the flag, even for a title without a key.
        bool command = !c.command;
        EXPECT_EQ(CtrlToolbar::menuTitle(QString::fromUtf8(c.title)), QString::fromUtf8(c.menuTitle))
            << c.title;
        EXPECT_EQ(CtrlToolbar::menuKey(QString::fromUtf8(c.title), &command), QLatin1String(c.key))
            << c.title;
        EXPECT_EQ(command, c.command) << c.title;
    }
    Bar b(999, 1200);
    EXPECT_EQ(b.bar->menuItemFor(QStringLiteral("Add Capture (Ctrl+A)"))->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_TRUE(b.bar->menuItemFor(QStringLiteral("Ruler (1 or 2)"))->shortcut().isEmpty());
}

TEST(CtrlToolbar, ClicksReachTheCallbackButMoreToolsOnlyOpensTheMenu) {
    Bar b(11, 1000);
    QStringList calls;
    b.bar->callback = [&](QObject*, const QString& title) { calls << title; };
    b.button(QStringLiteral("Arrow"))->click();
    EXPECT_EQ(calls, QStringList{QStringLiteral("Arrow (A)")});
    EXPECT_TRUE(b.button(QStringLiteral("Arrow"))->isChecked());
    // The count stays at 1 because "More tools" does not report itself. It opens the menu through
    // the event loop, hence the wait, and does not stay checked.
    b.bar->btnMore->click();
    EXPECT_EQ(calls.size(), 1);
    EXPECT_TRUE(test::waitFor([&] { return b.bar->backupMenu->isVisible(); }));
    EXPECT_FALSE(b.bar->btnMore->isChecked());
    b.bar->backupMenu->hide();

    // A menu choice turns every button off, then reports the short title.
    b.bar->menuItemFor(QStringLiteral("Oval (O)"))->trigger();
    EXPECT_EQ(calls.last(), QStringLiteral("Oval"));
    EXPECT_FALSE(b.button(QStringLiteral("Arrow"))->isChecked());
}

TEST(CtrlToolbar, HoverReportsTheTitleAndCentreAndLeavingHides) {
    Bar b(11, 1000);
    // Moves the bar off the window's edge, so that a position reported relative to the bar would
    // fail below.
    b.bar->move(50, 0);
    QString text;
    int x = -1, hides = 0;
    b.bar->tooltipCallback = [&](const QString& t, int at) {
        text = t;
        x = at;
    };
    b.bar->tooltipCallbackHide = [&] { ++hides; };
    QAbstractButton* arrow = b.button(QStringLiteral("Arrow"));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), arrow->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(arrow, &move);
    EXPECT_EQ(text, QStringLiteral("Arrow (A)"));
    // The bar's offset of 50, one slot of 32 before Arrow, and half of the 30-wide button: 97 in
    // the window's coordinates.
    EXPECT_EQ(x, 50 + 32 + 15);
    QEvent leave(QEvent::Leave);
    // Leave goes to the bar and not to a button: hiding follows the pointer leaving the whole
    // toolbar.
    QApplication::sendEvent(b.bar, &leave);
    EXPECT_EQ(hides, 1);
}

TEST(CtrlButtonHover, FiresOnThePressNotOnTheRelease) {
    Bar b(999, 1200, true);
    // The hover style makes the buttons CtrlButtonHover objects; the cast gives null for any other
    // class and the test stops there.
    auto* arrow = qobject_cast<CtrlButtonHover*>(b.button(QStringLiteral("Arrow")));
    ASSERT_NE(arrow, nullptr);
    int clicks = 0;
    b.bar->callback = [&](QObject*, const QString&) { ++clicks; };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), arrow->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(arrow, &press);
    EXPECT_EQ(clicks, 1);
    // Released far outside: nothing is taken back and nothing fires again.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(500, 500), arrow->mapToGlobal(QPointF(500, 500)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(arrow, &release);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(arrow->isChecked());
}
