// The backdrop side panel, driven through its widgets in a real offscreen editor.
#include "BackdropFixture.h"

#include "backdrop/BackdropViewController.h"
#include "backdrop/CtrlRadioImage.h"
#include "canvas/CtrlHelper.h"
#include "canvas/ShotView.h"
#include "ui/CtrlWrappedStack.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace glimra;
using namespace glimra::test;

namespace {

// Sends a synchronous press and release to the middle of the widget, so what the click changes can
// be checked on the next line. The ASSERT ends just this helper when w is null: the failure is
// recorded, but the calling test goes on.
void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    // On release the left button is the one that changed, but it is no longer held, so buttons is
    // NoButton. Widgets that read the held buttons would take this for a drag otherwise.
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

// The same press and release as click, at a point in w's own coordinates. It is for widgets where
// the place decides the result, such as a tab bar; w must not be null.
void clickAt(QWidget* w, const QPointF& at) {
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

// Goes through the tab bar's mouse handling instead of setting the index, so the panel reacts as
// it does to a user. In these tests index 0 is solid, 1 gradient and 2 image.
void pickTab(QTabBar* tabs, int index) {
    clickAt(tabs, QPointF(tabs->tabRect(index).center()));
}

// Sends the press without a release, which is enough for a combo box because it steps on the
// press.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// Finds a swatch by its tag, not by its position. Template tags match their place in the row and
// 888 is the more button; null means the stack has no such swatch, which the image stack uses as
// its sign of not being filled yet. Look the swatch up again after a step that rebuilds the stack
// instead of keeping the pointer.
CtrlRadioImage* swatch(CtrlWrappedStack* stack, int tag) {
    for (QWidget* w : stack->subviews())
        if (auto* s = qobject_cast<CtrlRadioImage*>(w); s && s->tag == tag) return s;
    return nullptr;
}

// Lists the tags in stack order. Comparing the result with a one-element vector checks two things
// together: the expected swatch is marked, and no other swatch has stayed marked.
std::vector<int> checkedTags(CtrlWrappedStack* stack) {
    std::vector<int> out;
    for (QWidget* w : stack->subviews())
        if (auto* s = qobject_cast<CtrlRadioImage*>(w); s && s->isChecked()) out.push_back(s->tag);
    return out;
}

// Matches the whole item text, including case, and gives null when there is no such item.
QAction* aspectItem(BackdropViewController& p, const QString& title) {
    for (QAction* a : p.menuAspect->actions())
        if (a->text() == title) return a;
    return nullptr;
}

// Blue minus red, from -255 to 255. Comparing the channels tolerates the small shifts that noise
// or JPEG storage bring, where an exact colour would not.
int blueness(QRgb p) {
    return qBlue(p) - qRed(p);
}

// An editor on screen (offscreen platform) with the backdrop on and its panel showing.
struct Panel {
    // e must stay declared before p: members are initialised in this order, and p is bound to an
    // object reached through e.controller.
    Editor e;
    BackdropViewController& p;
    explicit Panel(const QImage& shot, const Backdrop::Config& config = plainConfig())
        : e(shot), p(*e.controller->backdropViewController) {
        // The settings are shared by the whole process, and one test below changes these colours.
        // Fixed values are set before the backdrop is turned on, so that the panel's custom
        // swatches start from a known state.
        Settings& s = Settings::shared();
        s.setCustomBackdropColor(QStringLiteral("#6080A0"));
        s.setCustomGradFrom(QStringLiteral("#221448"));
        s.setCustomGradTo(QStringLiteral("#919BD2"));
        e.window.resize(1200, 800);
        e.window.show();
        e.turnOn(config);
        // Showing the panel takes time, so this runs the event loop until its state says it is
        // visible. The result is not checked here; on a timeout the test carries on and its own
        // expectations have to catch it.
        waitFor([this] { return p.view()->state == QLatin1String("visible"); }, 2000);
    }
};

} // namespace

TEST(BackdropPanel, TurningOnShowsThePanelAndItLeavesRoomBesideIt) {
    Panel t(solid(200, 100, Qt::white));
    CtrlHelper* view = t.p.view();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->opacity, 0.85);
    EXPECT_FALSE(view->transient);
    EXPECT_EQ(view->monitor, nullptr); // clicks on the canvas leave it open
    // Pinned 20 points below the top and inside the right edge of the canvas.
    QWidget* canvas = view->parentWidget();
    EXPECT_EQ(view->geometry().top(), 20);
    // QRect::right() is the last column inside the rectangle, hence the extra 1. With a canvas 800
    // wide and a panel covering columns 500 to 779, 800 - 779 - 1 gives the gap of 20.
    EXPECT_EQ(canvas->width() - view->geometry().right() - 1, 20);
    // The framer has to reserve exactly the panel's width, or the image would be laid out partly
    // beneath it.
    EXPECT_EQ(Framer::shared().sidePanelWidth(), view->width());
    // The controls show the configuration: flat is the solid tab, the inner radius is usable.
    EXPECT_EQ(t.p.tabMode->tabText(t.p.tabMode->currentIndex()), QStringLiteral("Solid"));
    EXPECT_FALSE(t.p.groupSolid->isHidden());
    EXPECT_TRUE(t.p.groupColormix->isHidden());
    EXPECT_TRUE(t.p.sliderInnerRadius->isEnabled());
    // Three bullets are the button's face while no aspect ratio is set.
    EXPECT_EQ(t.p.ddlAspect->text(), QStringLiteral("\u2022\u2022\u2022"));
}

TEST(BackdropPanel, TemplatesChangeTheSavedImageAndUndoWalksBack) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    Backdrop& b = t.e.b;
    // The shot is 200 by 100 with 50 of padding on each side, so the saved image is 300 by 200.
    // Pixel (25, 100) lies in the middle of the left margin and shows the backdrop alone; later
    // tests sample the same spot.
    const QRgb redPadding = t.e.compile()->pixel(25, 100);
    EXPECT_GT(qRed(redPadding), 200);

    // Every template has its swatch, tagged by its place; each stack ends with the more button.
    ASSERT_EQ(p.wsGradients->subviews().size(), 18u);
    // 17 gradient templates plus the more button make 18, and 13 solids plus the more button make
    // 14. The last template of each row is the custom one: tag 16 for gradients and tag 12 for
    // solids.
    ASSERT_EQ(p.wsSolids->subviews().size(), 14u);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(p.gradTemplates[i].value("tag"), i);
    EXPECT_EQ(swatch(p.wsGradients, 888), p.wsGradients->subviews().back());

    click(swatch(p.wsSolids, 3)); // s-navy
    EXPECT_EQ(b.c.name, QStringLiteral("s-navy"));
    EXPECT_EQ(b.c.mode, QStringLiteral("flat"));
    EXPECT_EQ(b.c.padding, 50); // a template leaves the shape alone
    EXPECT_EQ(checkedTags(p.wsSolids), std::vector<int>{3});
    const QRgb navy = t.e.compile()->pixel(25, 100);
    EXPECT_GT(blueness(navy), 80) << QColor(navy).name().toStdString();
    EXPECT_EQ(lastEvent("backdrop:template").value("backdrop"), QStringLiteral("s-navy"));

    // The gradient tab applies the first gradient template as a mesh.
    const int snapshots = int(Undo::shared().states.size());
    pickTab(p.tabMode, 1);
    ASSERT_EQ(p.tabMode->currentIndex(), 1);
    EXPECT_EQ(b.c.mode, QStringLiteral("mesh"));
    EXPECT_EQ(b.c.name, QStringLiteral("electric-blue"));
    EXPECT_FALSE(p.groupColormix->isHidden());
    EXPECT_TRUE(p.groupSolid->isHidden());
    EXPECT_EQ(checkedTags(p.wsGradients), std::vector<int>{0});
    EXPECT_GT(int(Undo::shared().states.size()), snapshots);
    const QRgb mesh = t.e.compile()->pixel(25, 100);
    EXPECT_NE(mesh, navy);

    // A gradient with its own mesh kind, then one without it.
    click(swatch(p.wsGradients, 2));
    EXPECT_EQ(b.c.meshType, QStringLiteral("grad"));
    // The second click matters because the first left meshType set to "grad". A template without a
    // kind has to clear the field, or it would be drawn with the kind of the one picked before it.
    click(swatch(p.wsGradients, 1));
    EXPECT_FALSE(b.c.meshType);

    // Undo goes back through the panel's steps and the controls follow.
    Undo::shared().undo();
    EXPECT_EQ(b.c.name, QStringLiteral("blue-orange"));
    EXPECT_EQ(checkedTags(p.wsGradients), std::vector<int>{2});
    Undo::shared().undo();
    Undo::shared().undo();
    EXPECT_EQ(b.c.name, QStringLiteral("s-navy"));
    EXPECT_EQ(p.tabMode->currentIndex(), 0);
    EXPECT_EQ(checkedTags(p.wsSolids), std::vector<int>{3});
    // The saved pixel is compared as well as the record: undo must redraw the backdrop, not just
    // restore the configuration, and the same template must give the same pixel again.
    EXPECT_EQ(t.e.compile()->pixel(25, 100), navy);
    Undo::shared().redo();
    EXPECT_EQ(b.c.mode, QStringLiteral("mesh"));
    EXPECT_EQ(p.tabMode->currentIndex(), 1);
}

TEST(BackdropPanel, SlidersMapToTheConfiguration) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    // A reference to the live record, so each read below sees what the last slider change stored.
    Backdrop::Config& c = t.e.b.c;
    // Each row names a slider and a field through pointers to members, so one loop covers them.
    // Padding is the square of the shown value over 2, rounded: 3.5 gives 6.125, stored as 6, and
    // 10 gives 50. Inset is the square over 1.8: 3 gives 5. Shadow is divided by 20, and both
    // radii are doubled.
    const struct {
        QSlider* BackdropViewController::*slider;
        double value;
        double Backdrop::Config::*field;
        double stored;
        const char* event;
    } cases[] = {
        {&BackdropViewController::sliderPadding, 3.5, &Backdrop::Config::padding, 6, "backdrop:padding"},
        {&BackdropViewController::sliderPadding, 10, &Backdrop::Config::padding, 50, "backdrop:padding"},
        {&BackdropViewController::sliderShadow, 7, &Backdrop::Config::shadowIntensity, 0.35,
         "backdrop:shadow"},
        {&BackdropViewController::sliderInset, 3, &Backdrop::Config::inset, 5, "backdrop:inset"},
        {&BackdropViewController::sliderInset, 0, &Backdrop::Config::inset, 0, "backdrop:inset"},
        {&BackdropViewController::sliderOuterRadius, 6, &Backdrop::Config::outerRadius, 12,
         "backdrop:outer-radius"},
        {&BackdropViewController::sliderInnerRadius, 4, &Backdrop::Config::innerRadius, 8,
         "backdrop:inner-radius"},
        {&BackdropViewController::sliderBlur, 0.5, &Backdrop::Config::blur, 2.5, "backdrop:blur"},
        {&BackdropViewController::sliderBlur, 0, &Backdrop::Config::blur, 0, "backdrop:blur"},
    };
    for (const auto& k : cases) {
        // QSlider signals only a real change, so a row whose slider already stood at its value
        // would test nothing. This is why the order of the rows matters: padding starts at 10, so
        // 3.5 comes first, and the zero rows for inset and blur follow a non-zero one.
        ASSERT_NE(BackdropViewController::sliderValue(p.*k.slider), k.value) << "no change: " << k.event;
        (p.*k.slider)->setValue(int(std::lround(k.value * BackdropViewController::sliderScale)));
        EXPECT_NEAR(c.*k.field, k.stored, 1e-9) << k.event << " at " << k.value;
        EXPECT_NEAR(lastEvent(QLatin1String(k.event)).value("value").toDouble(), k.stored, 1e-9) << k.event;
        EXPECT_EQ(lastEvent(QLatin1String(k.event)).value("method"), QStringLiteral("slider"));
    }

    // Shown values come back from the record.
    c.padding = 68;
    c.inset = 32;
    c.shadowIntensity = 0.5;
    c.blur = 1;
    p.updateControls();
    // The inverse of the stored mappings: the root of 2 * 68 is 11.66, and the root of 1.8 * 32 is
    // 7.59. The tolerance allows for the whole-number steps of the slider.
    EXPECT_NEAR(BackdropViewController::sliderValue(p.sliderPadding), 11.66, 0.006);
    EXPECT_NEAR(BackdropViewController::sliderValue(p.sliderInset), 7.59, 0.006);
    EXPECT_EQ(BackdropViewController::sliderValue(p.sliderShadow), 10);
    // A stored blur of 1 is shown at the bottom of the slider, just as 0 is, so the shown value
    // alone does not tell the two apart.
    EXPECT_EQ(BackdropViewController::sliderValue(p.sliderBlur), 0);

    // Autocrop trims to the content and sets an even inset of 32.
    click(p.btnAutocrop);
    EXPECT_EQ(c.inset, 32);
    EXPECT_NEAR(BackdropViewController::sliderValue(p.sliderInset), 7.59, 0.006);
    EXPECT_EQ(lastEvent("backdrop:autocrop").value("method"), QStringLiteral("button"));

    // Padding 0 without a ratio has no inner corner to round.
    p.sliderPadding->setValue(0);
    EXPECT_EQ(c.padding, 0);
    EXPECT_FALSE(p.sliderInnerRadius->isEnabled());
}

TEST(BackdropPanel, AnUnsetInsetStaysUnsetAtZero) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    // An inset of -1 means that none was chosen, which is different from a chosen inset of 0,
    // although the slider shows both as 0.
    ASSERT_EQ(t.e.b.c.inset, -1);
    EXPECT_EQ(BackdropViewController::sliderValue(p.sliderInset), 0);
    const int events = countEvents(QStringLiteral("backdrop:inset"));
    const int snapshots = int(Undo::shared().states.size());
    // Called directly because the slider already stands at 0 and setting it again would send no
    // signal. The handler must keep -1 and neither record an event nor ask for a snapshot.
    p.slideInset(0);
    EXPECT_EQ(t.e.b.c.inset, -1);
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:inset")), events);
    // Snapshots from sliders are delayed, so the count is compared after a wait long enough for a
    // pending one to appear.
    spin(450);
    EXPECT_EQ(int(Undo::shared().states.size()), snapshots);
    p.sliderInset->setValue(3 * BackdropViewController::sliderScale);
    EXPECT_EQ(t.e.b.c.inset, 5);
    // Coming back from 5, the same 0 is a real choice: it is stored as 0 and reported, and the
    // field does not return to -1.
    p.sliderInset->setValue(0);
    EXPECT_EQ(t.e.b.c.inset, 0);
    EXPECT_EQ(lastEvent("backdrop:inset").value("value"), 0.0);
}

TEST(BackdropPanel, PaddingAndRadiusSlidersReshapeTheSavedImage) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    p.sliderPadding->setValue(10 * BackdropViewController::sliderScale); // 50
    // Padding is added on both sides: 200 + 2 * 50 by 100 + 2 * 50.
    ASSERT_EQ(t.e.compile()->size(), QSize(300, 200));
    // Inverts the padding formula to reach 30: the root of 60 is about 7.75, and half its square
    // is 30 again once the stored value is rounded. The image then measures 260 by 160.
    p.sliderPadding->setValue(int(std::lround(std::sqrt(2 * 30.0) * BackdropViewController::sliderScale)));
    ASSERT_EQ(t.e.b.c.padding, 30);
    auto img = t.e.compile();
    ASSERT_EQ(img->size(), QSize(260, 160));
    EXPECT_EQ(qAlpha(img->pixel(0, 0)), 255);
    p.sliderOuterRadius->setValue(10 * BackdropViewController::sliderScale); // 20 points
    img = t.e.compile();
    // Rounding must clear the extreme corners, here the first pixel and the last at (259, 159),
    // while the middle of the top edge stays opaque. The centre pixel belongs to the shot and must
    // keep its pure white.
    EXPECT_EQ(qAlpha(img->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img->pixel(259, 159)), 0);
    EXPECT_EQ(qAlpha(img->pixel(130, 0)), 255);
    EXPECT_EQ(img->pixel(130, 80), qRgb(255, 255, 255));
}

TEST(BackdropPanel, ARunOfSliderChangesEndsInOneSnapshot) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    const int before = int(Undo::shared().states.size());
    // The event loop does not run inside this loop, so the delayed snapshot cannot fire between
    // changes. Each value differs from the one before, which makes all 20 calls send a signal.
    for (int i = 1; i <= 20; ++i)
        p.sliderShadow->setValue(i * 50);
    EXPECT_EQ(int(Undo::shared().states.size()), before);
    int shadowEvents = 0;
    for (const QVariant& e : Telemetry::shared().events())
        shadowEvents += e.toMap().value("type") == QStringLiteral("backdrop:shadow");
    // Repeated changes are folded into one telemetry event that carries their number in "rep", so
    // a drag does not flood the log.
    EXPECT_EQ(shadowEvents, 1);
    EXPECT_EQ(lastEvent("backdrop:shadow").value("rep"), 20);
    ASSERT_TRUE(waitFor([&] { return int(Undo::shared().states.size()) == before + 1; }, 2000));
    // Waits on after the snapshot has arrived, to show that no second one follows from the same
    // run.
    spin(400);
    EXPECT_EQ(int(Undo::shared().states.size()), before + 1);
    // The single snapshot covers the whole run, so one undo returns to the value before the first
    // change, not to the last but one.
    Undo::shared().undo();
    EXPECT_EQ(t.e.b.c.shadowIntensity, 0);
    EXPECT_EQ(BackdropViewController::sliderValue(p.sliderShadow), 0);
}

TEST(BackdropPanel, GradientTypeAndAspectPresets) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    Backdrop::Config& c = t.e.b.c;
    pickTab(p.tabMode, 1);
    ASSERT_EQ(c.mode, QStringLiteral("mesh"));
    EXPECT_TRUE(p.btnRandomize->isEnabled());
    const struct {
        int index;
        const char* mode;
        const char* start;
        const char* end;
    } types[] = {
        {3, "gradient", "0.5,1.1", "-0.45,-0.15"},
        {2, "gradient", "0.0,1.0", "1.0,0.0"},
        {1, "gradient", "0.5,1.0", "0.5,0.0"},
    };
    for (const auto& k : types) {
        while (p.ddlGradientType->currentIndex() < k.index)
            key(p.ddlGradientType, Qt::Key_Down);
        while (p.ddlGradientType->currentIndex() > k.index)
            key(p.ddlGradientType, Qt::Key_Up);
        EXPECT_EQ(c.mode, QLatin1String(k.mode)) << k.index;
        EXPECT_EQ(c.gradStart, QLatin1String(k.start)) << k.index;
        EXPECT_EQ(c.gradEnd, QLatin1String(k.end)) << k.index;
        // Shuffling draws a new seed for the mesh pattern, so the button is disabled while a plain
        // gradient is shown.
        EXPECT_FALSE(p.btnRandomize->isEnabled());
    }
    // Back to the mesh: shuffle draws a new pattern, reverse turns the colour list around.
    key(p.ddlGradientType, Qt::Key_Home);
    ASSERT_EQ(c.mode, QStringLiteral("mesh"));
    ASSERT_TRUE(p.btnRandomize->isEnabled());
    const qint64 seed = c.seed;
    const QImage before = t.e.b.picture();
    click(p.btnRandomize);
    EXPECT_NE(c.seed, seed);
    EXPECT_NE(t.e.b.picture(), before);
    // Read just before the click, since c is live. The list is comma separated and reversed by
    // whole entries: "#221448,#919BD2" would become "#919BD2,#221448".
    const QString colors = c.colors;
    click(p.btnReverse);
    QStringList reversed = colors.split(',');
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(c.colors, reversed.join(','));
    EXPECT_EQ(lastEvent("backdrop:reverse").value("method"), QStringLiteral("button"));

    c.gradStart = QStringLiteral("0.3,0.3");
    p.updateControls();
    EXPECT_EQ(p.ddlGradientType->currentIndex(), 0); // an unknown start shows the mesh item

    const struct {
        const char* item;
        const char* face;
        // Reset comes last so that it has a ratio to clear; a ratio of 0 means that the image
        // keeps its own shape.
        double ratio;
    } aspects[] = {
        {"YouTube", "Yt", 16.0 / 9}, {"4:3", "4:3", 4.0 / 3}, {"Reset aspect", "\u2022\u2022\u2022", 0}};
    for (const auto& k : aspects) {
        QAction* item = aspectItem(p, QString::fromUtf8(k.item));
        ASSERT_NE(item, nullptr) << k.item;
        item->trigger();
        EXPECT_EQ(p.ddlAspect->text(), QString::fromUtf8(k.face));
        EXPECT_NEAR(c.ratio, k.ratio, 1e-6) << k.item;
        const QVariantMap event = lastEvent("backdrop:aspect");
        EXPECT_EQ(event.value("method"), QStringLiteral("ddl"));
        // The event carries the item's title in lower case, such as "youtube", except for the
        // reset item, which reports "0".
        EXPECT_EQ(event.value("value"), QString::fromUtf8(k.item).toLower().contains("reset")
                                            ? QStringLiteral("0")
                                            : QString::fromUtf8(k.item).toLower());
        if (k.ratio > 0) {
            const auto img = t.e.compile();
            // The saved size is in whole pixels, so its ratio can only come close to the requested
            // one. The stored ratio above is held to a much tighter limit.
            EXPECT_NEAR(double(img->width()) / img->height(), k.ratio, 0.02) << k.item;
        }
    }
}

TEST(BackdropPanel, CustomColoursAreRememberedAndRestoredAfterUndo) {
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    Backdrop::Config& c = t.e.b.c;
    Settings& s = Settings::shared();
    ASSERT_NE(p.customColorSwatch, nullptr);
    EXPECT_EQ(p.customColorSwatch->backgroundColor, QColor(0x60, 0x80, 0xA0));

    // The more button opens the colour panel on the custom colour; nothing changes yet.
    const QString before = c.colors;
    click(swatch(p.wsSolids, 888));
    ASSERT_NE(p.colorPanel(), nullptr);
    EXPECT_TRUE(p.colorPanel()->isVisible());
    EXPECT_EQ(p.colorPanel()->currentColor(), QColor(0x60, 0x80, 0xA0));
    EXPECT_EQ(c.colors, before);
    // The custom swatch is marked even though the colours have not changed yet: it shows which
    // entry the colour panel is going to edit.
    EXPECT_EQ(checkedTags(p.wsSolids), std::vector<int>{12});

    const int snapshots = int(Undo::shared().states.size());
    // The colour panel signals each step, as when a user drags through colours. Each one is
    // applied, but the run must end in one snapshot holding the last colour.
    for (const char* picked : {"#102030", "#FFFFFF", "#C02040"})
        p.colorPanel()->setCurrentColor(QColor(QLatin1String(picked)));
    EXPECT_EQ(c.colors, QStringLiteral("#C02040"));
    EXPECT_EQ(c.name, QStringLiteral("custom-color"));
    EXPECT_EQ(c.noise, 0.06);
    EXPECT_EQ(s.getString("customBackdropColor", QString()), QStringLiteral("#C02040"));
    EXPECT_EQ(p.customColorSwatch->backgroundColor, QColor(0xC0, 0x20, 0x40));
    ASSERT_TRUE(waitFor([&] { return int(Undo::shared().states.size()) == snapshots + 1; }, 2000));
    const QRgb custom = t.e.compile()->pixel(25, 100);
    // The picked colour has 192 red and 64 blue, a gap of 128; asking for more than 60 leaves room
    // for the noise.
    EXPECT_GT(qRed(custom), qBlue(custom) + 60);

    // Another template, then the custom swatch: the remembered colour, not the row's own.
    click(swatch(p.wsSolids, 3));
    click(swatch(p.wsSolids, 12));
    EXPECT_EQ(c.colors, QStringLiteral("#C02040"));
    // The name tells the two ways apart: "custom-color" while picking in the colour panel, and
    // "custom-saved-color" when the remembered colour is taken from its swatch.
    EXPECT_EQ(c.name, QStringLiteral("custom-saved-color"));

    // The custom gradient: the more button opens its box and marks its swatch.
    pickTab(p.tabMode, 1);
    // Unlike the more button of the solids, this one applies the remembered gradient at once, as
    // the colours checked below show.
    click(swatch(p.wsGradients, 888));
    EXPECT_FALSE(p.boxCustomGrad->isHidden());
    EXPECT_EQ(p.wsGradients->subHeight, 26);
    EXPECT_EQ(checkedTags(p.wsGradients), std::vector<int>{16});
    EXPECT_EQ(c.colors, QStringLiteral("#221448,#919BD2"));
    // Both ends of the gradient use the same colour panel, and macPickerType decides where a
    // picked colour goes. The "from" colour must therefore stay as it was when the next line picks
    // red.
    click(p.btnGradTo);
    EXPECT_EQ(p.macPickerType, QStringLiteral("gradTo"));
    p.colorPanel()->setCurrentColor(QColor(255, 0, 0));
    EXPECT_EQ(s.getString("customGradTo", QString()), QStringLiteral("#FF0000"));
    EXPECT_EQ(s.getString("customGradFrom", QString()), QStringLiteral("#221448"));
    EXPECT_EQ(c.colors, QStringLiteral("#221448,#FF0000"));
    EXPECT_EQ(c.name, QStringLiteral("custom-gradient"));
    ASSERT_EQ(p.customGradSwatch->gradColors.size(), 2);
    EXPECT_EQ(p.customGradSwatch->gradColors[1], QColor(255, 0, 0));
    // Taken after the pick but before its delayed snapshot. Waiting for that snapshot gives the
    // custom gradient its own undo step, which the undo at the end of this test relies on.
    const int picked = int(Undo::shared().states.size());
    ASSERT_TRUE(waitFor([&] { return int(Undo::shared().states.size()) == picked + 1; }, 2000));
    // A template click closes the box.
    click(swatch(p.wsGradients, 5));
    EXPECT_TRUE(p.boxCustomGrad->isHidden());
    EXPECT_EQ(p.wsGradients->subHeight, 36);

    // Undo back to the custom gradient puts its colours back into the settings.
    s.setCustomGradTo(QStringLiteral("#00FF00"));
    Undo::shared().undo();
    EXPECT_EQ(c.name, QStringLiteral("custom-gradient"));
    EXPECT_EQ(s.getString("customGradTo", QString()), QStringLiteral("#FF0000"));
    EXPECT_EQ(p.customGradSwatch->gradColors[1], QColor(255, 0, 0));
}

TEST(BackdropPanel, RemoveRestoresThePlainShotAndUndoBringsTheBackdropBack) {
    QImage shot = solid(200, 100, QColor(10, 200, 30));
    Panel t(shot);
    BackdropViewController& p = t.p;
    click(swatch(p.wsSolids, 3));
    ASSERT_EQ(t.e.compile()->size(), QSize(300, 200));
    click(p.btnReset);
    EXPECT_EQ(t.e.b.c.isOn, 0);
    EXPECT_EQ(lastEvent("backdrop:reset").value("method"), QStringLiteral("button"));
    // The configuration is off at once, but the panel takes a moment to hide, so its state is
    // waited for. The reserved width must be given back as well, or the canvas would stay
    // narrowed.
    ASSERT_TRUE(waitFor([&] { return p.view()->isHidden(); }, 2000));
    EXPECT_EQ(Framer::shared().sidePanelWidth(), 0);
    auto img = t.e.compile();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(200, 100));
    // QImage equality also compares the pixel format, so both sides are converted first. The match
    // then proves that no padding, rounding or noise is left in the saved shot.
    EXPECT_EQ(img->convertToFormat(QImage::Format_RGB32), shot.convertToFormat(QImage::Format_RGB32));

    Undo::shared().undo();
    EXPECT_EQ(t.e.b.c.isOn, 1);
    EXPECT_EQ(t.e.b.c.name, QStringLiteral("s-navy"));
    EXPECT_EQ(t.e.compile()->size(), QSize(300, 200));
    Undo::shared().redo();
    EXPECT_EQ(t.e.b.c.isOn, 0);
    EXPECT_EQ(t.e.compile()->size(), QSize(200, 100));

    // On again with K: the panel returns with the last configuration.
    t.e.b.turnOn(QStringLiteral("test"));
    EXPECT_FALSE(p.view()->isHidden());
    EXPECT_EQ(t.e.b.c.name, QStringLiteral("s-navy"));
    // OK keeps the backdrop and only hides the panel.
    click(p.btnOk);
    EXPECT_EQ(t.e.b.c.isOn, 1);
    ASSERT_TRUE(waitFor([&] { return p.view()->isHidden(); }, 2000));
    // A new screenshot hides the panel at once. The window is on screen with the backdrop on:
    // sizing it to the new image lays out the canvas while the pixel copy is replaced.
    t.e.b.turnOn(QStringLiteral("test"));
    ASSERT_FALSE(p.view()->isHidden());
    ASSERT_TRUE(t.e.window.isVisible());
    AppLogic::shared().loadImage(solid(50, 50, Qt::black), false);
    EXPECT_TRUE(p.view()->isHidden());
}

// ---- Custom images --------------------------------------------------------------------------

namespace {

// Starts a test with no saved backdrops in the panel's folder. Declare it before Panel, because
// showing the panel scans that folder. Files whose names do not begin with "backdrop-" are left
// alone.
struct ImageFolder {
    QString dir = BackdropViewController::appSupportFolder();
    ImageFolder() {
        QDir d(dir);
        for (const QString& f : d.entryList({QStringLiteral("backdrop-*")}, QDir::Files))
            d.remove(f);
    }
    // Sorted by name, which is also the order of age as long as the stamps have the same number of
    // digits; last() is then the newest file.
    QStringList files(const QString& prefix) const {
        return QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
    }
    // An earlier save: both files with a stamp from long ago.
    void addOld(int n) const {
        const QString stamp = QString::number(1000000000 + n);
        solid(240, 160, Qt::gray)
            .save(dir + QStringLiteral("/backdrop-fs-") + stamp + QStringLiteral(".jpeg"));
        solid(114, 76, Qt::gray)
            .save(dir + QStringLiteral("/backdrop-th-") + stamp + QStringLiteral(".jpeg"));
    }
};

// Writes a one-colour image into the sandbox and returns its path. QImage picks the format from
// the name's extension, so name needs one that it knows.
QString picture(const QString& name, const QSize& size, const QColor& colour) {
    const QString path = sandbox() + QStringLiteral("/tmp/") + name;
    solid(size.width(), size.height(), colour).save(path);
    return path;
}

} // namespace

TEST(BackdropPanel, ThumbnailsCoverTheirCell) {
    const struct {
        QSize image, thumb;
    } cases[] = {{{3000, 2000}, {114, 76}}, {{1920, 1080}, {135, 76}}, {{1000, 2000}, {114, 228}}};
    for (const auto& k : cases)
        EXPECT_EQ(BackdropViewController::thumbnailSize(k.image), k.thumb) << k.image.width();
}

TEST(BackdropPanel, AnAddedImageBecomesTheBackdropAndIsKept) {
    ImageFolder folder;
    ASSERT_FALSE(folder.dir.isEmpty());
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    // The first showing scans the (empty) folder; files written afterwards are the panel's own.
    ASSERT_TRUE(waitFor([&] { return swatch(p.wsImages, 888) != nullptr; }, 3000));
    ASSERT_EQ(p.imageLib, QStringList{QStringLiteral("wallpaper")});
    for (int i = 1; i <= 6; ++i)
        folder.addOld(i);
    const QString file = picture(QStringLiteral("green.png"), {300, 200}, QColor(20, 220, 40));

    ASSERT_TRUE(p.loadNewFile(file, QStringLiteral("dialog")));
    Backdrop::Config& c = t.e.b.c;
    EXPECT_EQ(c.mode, QStringLiteral("image"));
    EXPECT_EQ(c.name, QStringLiteral("custom-image"));
    EXPECT_EQ(lastEvent("backdrop:loadImage").value("method"), QStringLiteral("dialog"));
    // Six of each kind are kept: the oldest pair went.
    const QStringList full = folder.files(QStringLiteral("backdrop-fs-")),
                      thumbs = folder.files(QStringLiteral("backdrop-th-"));
    // Six old pairs and the new one make seven, one above the limit, so the pair with stamp
    // 1000000001 is removed. The new file sorts last and is the one the configuration points to.
    ASSERT_EQ(full.size(), 6);
    ASSERT_EQ(thumbs.size(), 6);
    EXPECT_FALSE(full.contains(QStringLiteral("backdrop-fs-1000000001.jpeg")));
    EXPECT_EQ(QDir(folder.dir).filePath(full.last()), c.filepath);
    EXPECT_EQ(QImage(QDir(folder.dir).filePath(thumbs.last())).size(), QSize(114, 76));
    // The old files written after the scan are not listed: the panel adds just its own new file to
    // the list it already holds.
    ASSERT_EQ(p.imageLib.size(), 2);
    EXPECT_EQ(p.imageLib[0], QStringLiteral("wallpaper"));
    EXPECT_EQ(p.imageLib[1], c.filepath);
    // An image swatch's tag is its index in imageLib.
    ASSERT_NE(swatch(p.wsImages, 1), nullptr);
    EXPECT_EQ(swatch(p.wsImages, 888), p.wsImages->subviews().back());
    // The picture fills the margin of the saved image.
    const QRgb margin = t.e.compile()->pixel(25, 100);
    EXPECT_GT(qGreen(margin), 180) << QColor(margin).name().toStdString();
    EXPECT_LT(qRed(margin), 80);
    EXPECT_EQ(p.tabMode->currentIndex(), 2);

    // Not an image: refused, nothing written, nothing changed.
    const QString bogus = sandbox() + QStringLiteral("/tmp/notes.png");
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // file, not from its extension.
    f.write("just text");
    f.close();
    const QString path = c.filepath;
    EXPECT_FALSE(p.loadNewFile(bogus, QStringLiteral("drop")));
    EXPECT_TRUE(
        oopsed(QStringLiteral("loadNewFile(file:method:)"), QStringLiteral("Failed to open image file")));
    EXPECT_EQ(c.filepath, path);
    EXPECT_EQ(folder.files(QStringLiteral("backdrop-fs-")).size(), 6);

    // The image stack's more button hands the chosen file to the panel.
    const QString blue = picture(QStringLiteral("blue.png"), {200, 200}, QColor(20, 40, 230));
    // The hook stands in for the file dialog, which would block the test. It sits on a shared
    // object, so it is cleared right after the click to keep it from reaching later tests.
    AppLogic::shared().openImagePanelHook = [blue] { return blue; };
    click(swatch(p.wsImages, 888));
    AppLogic::shared().openImagePanelHook = nullptr;
    EXPECT_EQ(lastEvent("backdrop:loadImage").value("method"), QStringLiteral("dialog"));
    // Added within the same second as the first, it still gets files of its own.
    EXPECT_NE(c.filepath, path);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(p.imageLib, (QStringList{QStringLiteral("wallpaper"), path, c.filepath}));
    ASSERT_TRUE(waitFor([&] { return blueness(t.e.compile()->pixel(25, 100)) > 100; }, 3000));
}

TEST(BackdropPanel, TheScanListsSavedImagesAndForgetDeletesThem) {
    ImageFolder folder;
    for (int i = 1; i <= 8; ++i)
        folder.addOld(i);
    // The newest thumbnail lost its picture: skipped, yet one of the six newest.
    QFile::remove(folder.dir + QStringLiteral("/backdrop-fs-1000000008.jpeg"));
    Panel t(solid(200, 100, Qt::white));
    BackdropViewController& p = t.p;
    // Of eight thumbnails the six newest, 3 to 8, are considered. Number 8 has no picture and is
    // dropped without 2 moving up in its place, so "wallpaper" and five files remain, from the
    // oldest to the newest.
    ASSERT_TRUE(waitFor([&] { return p.imageLib.size() == 6; }, 3000)) << p.imageLib.join(' ').toStdString();
    EXPECT_EQ(p.imageLib[0], QStringLiteral("wallpaper"));
    EXPECT_TRUE(p.imageLib[1].endsWith(QStringLiteral("backdrop-fs-1000000003.jpeg")));
    EXPECT_TRUE(p.imageLib[5].endsWith(QStringLiteral("backdrop-fs-1000000007.jpeg")));
    // The list and the swatches are waited for separately, since a full list does not yet mean
    // that its swatches have been built.
    ASSERT_TRUE(waitFor([&] { return swatch(p.wsImages, 5) != nullptr; }, 2000));

    // Picking an image swatch makes it the backdrop.
    pickTab(p.tabMode, 2);
    click(swatch(p.wsImages, 2));
    // The file is read in the background, then shown.
    ASSERT_TRUE(waitFor([&] { return t.e.b.picture().size() == QSize(240, 160); }, 3000));
    EXPECT_EQ(t.e.b.c.mode, QStringLiteral("image"));
    EXPECT_EQ(t.e.b.c.filepath, p.imageLib[2]);
    EXPECT_EQ(t.e.b.c.name, QStringLiteral("custom-saved-image"));
    EXPECT_EQ(lastEvent("backdrop:image").value("method"), QStringLiteral("imagePicker"));

    // Forget: both files go, the list and the stack shrink.
    CtrlRadioImage* s = swatch(p.wsImages, 2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->actions().size(), 1);
    EXPECT_EQ(s->actions().front()->text(), QStringLiteral("Forget"));
    // A copy, because the entry leaves imageLib when the action runs and index 2 then means
    // another file. The swatch pointer is not used again either, as forgetting rebuilds the stack.
    const QString gone = p.imageLib[2];
    s->actions().front()->trigger();
    EXPECT_FALSE(QFileInfo::exists(gone));
    // replace() changes the string it is called on, so it works on a temporary and leaves gone
    // intact for the checks that follow.
    EXPECT_FALSE(QFileInfo::exists(QString(gone).replace("backdrop-fs-", "backdrop-th-")));
    EXPECT_EQ(p.imageLib.size(), 5);
    EXPECT_FALSE(p.imageLib.contains(gone));
    EXPECT_EQ(t.e.b.c.filepath, gone); // what is on screen stays
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:forget-image")), 1);

    // A file already gone: reported, the entry stays, the stack is rebuilt all the same.
    const QString missing = p.imageLib[1];
    QFile::remove(missing);
    swatch(p.wsImages, 1)->actions().front()->trigger();
    EXPECT_TRUE(oopsed(QStringLiteral("deleteCustomImage(_:)"),
                       QStringLiteral("Can't delete files from App Support")));
    EXPECT_EQ(p.imageLib[1], missing);
    // The event counts the request, not its success, so the failed attempt raises it to 2.
    EXPECT_EQ(countEvents(QStringLiteral("backdrop:forget-image")), 2);
}

TEST(BackdropPanel, AFileDroppedOnTheMarginBecomesTheBackdrop) {
    ImageFolder folder;
    Panel t(solid(200, 100, Qt::white));
    ASSERT_TRUE(waitFor([&] { return swatch(t.p.wsImages, 888) != nullptr; }, 3000));
    const QString file = picture(QStringLiteral("drop.png"), {120, 80}, QColor(230, 120, 10));
    ShotView* view = t.e.controller->shotView();
    const Framer& f = Framer::shared();
    // Left of the image, in the backdrop's margin (image pixels, y up from the bottom).
    const QPointF device = f.imageToView(-25, 50);
    // Converts from device pixels with y up to widget points with y down. At a pixel ratio of 2 in
    // a view 600 high, (300, 400) becomes (150, 600 - 200), which is (150, 400).
    const QPointF at(device.x() / f.dpr.get(), view->height() - device.y() / f.dpr.get());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    // The enter event goes first, as in a real drag. Both events hold just a pointer to mime, so
    // it has to outlive them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());

    // The file is read, and kept, in the background.
    ASSERT_TRUE(
        waitFor([] { return lastEvent("backdrop:loadImage").value("method") == QStringLiteral("drop"); }));
    EXPECT_EQ(t.e.b.c.mode, QStringLiteral("image"));
    EXPECT_EQ(folder.files(QStringLiteral("backdrop-fs-")).size(), 1);
    // The place of the drop decides its use: on the margin the file becomes the backdrop, so it
    // must neither replace the screenshot nor be added as an object on it.
    EXPECT_EQ(AppLogic::shared().imgSource->size(), QSize(200, 100)); // the screenshot stays
    EXPECT_TRUE(ObjectHandlers::shared().objects.empty());
    EXPECT_EQ(t.p.tabMode->currentIndex(), 2);
    const QRgb margin = t.e.compile()->pixel(25, 100);
    EXPECT_GT(qRed(margin), 180) << QColor(margin).name().toStdString();
    EXPECT_LT(qBlue(margin), 60);
}

TEST(BackdropPanel, EscapeOnTheCanvasHidesThePanelAndKeepsTheBackdrop) {
    Panel t(solid(200, 100, Qt::white));
    ShotView* view = t.e.controller->shotView();
    ASSERT_FALSE(t.p.view()->isHidden());
    // The key goes to the canvas, not the panel, so this covers the case where the user is working
    // on the image and the panel does not have the focus.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &esc);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &up);
    ASSERT_TRUE(waitFor([&] { return t.p.view()->isHidden(); }, 2000));
    EXPECT_EQ(t.e.b.c.isOn, 1);
    // Still 300 by 200, so the padding is in the saved image: hiding the panel this way is not the
    // same as removing the backdrop.
    EXPECT_EQ(t.e.compile()->size(), QSize(300, 200));
}
