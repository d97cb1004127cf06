/*
 * Builds the backdrop side panel and keeps it in step with the shared Backdrop configuration. Data
 * runs two ways: a tab, slider, menu or button writes to Backdrop::shared().c or calls Backdrop,
 * has it set up again, reports to telemetry and records an undo state, while updateControls reads
 * the configuration back into the controls. The syncing flag and the signal blockers keep that
 * second path from starting the first. embed must run first: it builds the view inside the host
 * window and installs the hooks through which the editor opens, syncs and measures the panel, and
 * the destructor clears those hooks again.
 */
#include "backdrop/BackdropViewController.h"

#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "backdrop/CtrlRadioImage.h"
#include "canvas/CtrlHelper.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/CtrlWrappedStack.h"

#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Gap kept to the host's top and right edges. placePanel takes it off the available height twice,
// so the same gap also stays free at the bottom.
constexpr int panelMargin = 20;
constexpr int panelWidthPoints = 280;
const QString bullets = QStringLiteral("\u2022\u2022\u2022");

// Makes one gradient row. The stops come in two forms in the table below: either one per colour,
// running from 0.00 to 1.00, or only the inner ones, two fewer than the colours. "peach" has three
// colours and the single stop 0.57, "n4" has five of each.
QVariantMap gradient(const char* name, const char* colors, const char* stops, bool gradMesh = false) {
    QVariantMap row{{QStringLiteral("name"), QLatin1String(name)},
                    {QStringLiteral("colors"), QLatin1String(colors)},
                    {QStringLiteral("stops"), QLatin1String(stops)},
                    {QStringLiteral("noise"), 0.04}};
    // The key is present only in rows that ask for it, so a reader has to cope with its absence.
    if (gradMesh) row.insert(QStringLiteral("meshType"), QStringLiteral("grad"));
    return row;
}

// A solid row has one colour, no stops, and a mode key that the gradient rows lack.
QVariantMap flat(const char* name, const char* color, double noise) {
    return {{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("colors"), QLatin1String(color)},
            {QStringLiteral("noise"), noise},
            {QStringLiteral("mode"), QStringLiteral("flat")}};
}

QList<QVariantMap> gradientTable() {
    QList<QVariantMap> t{
        gradient("electric-blue", "9AE6FF,56C3FF,2B91E2,144CA0,0D2162,091022", "0.12,0.37,0.64,0.87"),
        gradient("deep-ocean", "#001738,#0E3A69,#004C7E,#005985,#116D96,#3F9ABA,#7CC0D6,#A3D1E7",
                 "0.24,0.40,0.47,0.58,0.77,0.93"),
        gradient("blue-orange", "#0078A6,#004A70,#042952,#2C1E48,#4C1A48,#BA313E,#FF8D00",
                 "0.17,0.33,0.41,0.50,0.77", true),
        gradient("yellow-purple-bright", "#FFE995,#FF8C7C,#FF6B77,#E92D94,#C2008D,#98008A,#840488,#000177",
                 "0.20,0.27,0.41,0.56,0.67,0.71"),
        gradient("yellow-purple-pale",
                 "#6568B5,#AB84C2,#D998B6,#F2ACA2,#F7B39C,#F7B494,#F7AD90,#F29C85,#E08379,#AD506D,#24134B",
                 "0.15,0.25,0.35,0.41,0.45,0.49,0.55,0.62,0.76", true),
        gradient("pale-morning",
                 "#A5BCD8,#C0CCD9,#D9DBD8,#E6E1D3,#EFE4CA,#F0E1C5,#E9D7BB,#D9C9B0,#C2B49F,#A0A19A,#7B8894,"
                 "#576C80,#364759,#0A1621",
                 "0.11,0.24,0.31,0.38,0.44,0.50,0.56,0.63,0.69,0.75,0.81,0.88", true),
        gradient(
            "electric-purple",
            "#000000,#23054E,#320870,#4B1F8C,#6425A1,#8036B3,#9D46C2,#BA57CF,#DA7FE6,#F8A8F8,#FCC8FC,#FFE8FF",
            "0.14,0.21,0.31,0.36,0.43,0.50,0.56,0.68,0.82,0.92"),
        gradient("quiet-blue", "#26608C,#3981AF,#5B9DC5,#7CB8DA,#B6E0FC", "0.26,0.48,0.72"),
        gradient("fun-blue", "#015D8E,#1A87B2,#379DC3,#53B4D4,#81DCFA", "0.29,0.47,0.65"),
        gradient("peach", "#F996B2,#FFBEB8,#FFE3D1", "0.57"),
        gradient("orange", "FEB142,#F06A20,#B61B14", "0.46"),
        gradient("green-sky", "#304B54,#486D78,#618794,#9DBCC6,#D3E7F1", "0.24,0.39,0.66"),
        gradient("gunpowder", "#1F2A43,#758695", "0.00,1.00"),
        gradient("n4", "#7F3273,#B0457B,#D35A7D,#F49595,#F9BDA9", "0.00,0.27,0.48,0.80,1.00"),
        gradient("oldbook", "#C3E3E4,#E5F1EC,#EEF0E5,#F7EFDE", "0.00,0.50,0.70,1.00"),
        gradient("lead-clouds", "#F8FCFE,#E0E7EE", "0.00,1.00"),
        gradient("custom-saved-gradient", "#E2FEFE,#EEF3FA", "0.00,1.00"),
    };
    // Index 15 is "lead-clouds", and the insert replaces the 0.04 that gradient() gave it. Adding
    // or removing a row above it would move the stronger noise to another gradient.
    t[15].insert(QStringLiteral("noise"), 0.12);
    return t;
}

// The last row is the custom colour. Its name has to keep the word "custom", because
// isCurrentTemplate matches on it.
QList<QVariantMap> solidTable() {
    return {
        flat("s-steel", "#EFF0F1", 0.32),
        flat("s-antracite", "#909498", 0.06),
        flat("s-charcoal", "#545658", 0.12),
        flat("s-navy", "#064F77", 0.06),
        flat("s-aegean-blue", "#49596E", 0.06),
        flat("s-teal", "#5E8B9B", 0.06),
        flat("s-kombu-green", "#6F898B", 0.06),
        flat("s-aqua", "#ADDFE7", 0.06),
        flat("s-yellow", "#FEDD7C", 0.06),
        flat("s-beige", "#E9E7E0", 0.06),
        flat("s-celadon-green", "#D8DEC4", 0.06),
        flat("s-azure-green", "#DCE7E7", 0.06),
        flat("custom-saved-color", "#DCE7E7", 0.06),
    };
}

// Halves go away from zero, so 4.5 becomes 5 and 0.5 becomes 1, where banker's rounding would give
// 4 and 0.
double roundHalfAway(double v) {
    return std::round(v);
}

// The tabs are told apart by their lowercased text, so renaming one means changing the words
// searched for in updateTab and tabPickMode. With no current tab the result is empty, which both
// of them treat as the gradient tab.
QString selectedTabLabel(const QTabBar* tabs) {
    const int i = tabs->currentIndex();
    return i < 0 ? QString() : tabs->tabText(i).toLower();
}

} // namespace

BackdropViewController::BackdropViewController(QObject* parent)
    : QObject(parent), gradTemplates(gradientTable()), solidTemplates(solidTable()) {}

BackdropViewController::~BackdropViewController() {
    // The editor window may be half torn down here: only what is ours is touched.
    if (colorDialog) delete colorDialog.data();
    // The four hooks hold lambdas with a plain pointer to this object. Left in place they would
    // call into freed memory the next time the editor used them.
    Backdrop::shared().hub.showPanel = nullptr;
    Undo::shared().hooks.syncBackdropPanel = nullptr;
    Framer::shared().sidePanelWidth = nullptr;
    AppLogic::shared().backdropDropHook = nullptr;
    if (host) host->removeEventFilter(this);
    if (vPanel) {
        // The filter comes off before the delete, so the panel's own teardown does not send events
        // through eventFilter.
        vPanel->removeEventFilter(this);
        delete vPanel.data();
    }
}

// The panel is a child of the host window, not of this controller, so the window can destroy it
// first. The result is then null.
CtrlHelper* BackdropViewController::view() const {
    return vPanel.data();
}

QColorDialog* BackdropViewController::colorPanel() const {
    return colorDialog.data();
}

// Creates the controller, owned by owner, and its panel, owned by host. The order matters: the
// view must exist before it is styled, filtered and placed, and the hooks come last so that the
// editor cannot reach a half-built panel. The panel starts hidden and appears through
// showBackdropPanel.
BackdropViewController* BackdropViewController::embed(QWidget& host, QObject* owner) {
    auto* panel = new BackdropViewController(owner);
    panel->host = &host;
    panel->buildView();
    panel->vPanel->opacity = 0.85;
    panel->vPanel->updateAppearance();
    panel->vPanel->hideNow();
    host.installEventFilter(panel);
    panel->vPanel->installEventFilter(panel);
    // The scroll area keeps its content's layout changes to itself: the panel follows them
    // (another tab, swatches that came or went) from the content.
    if (panel->panelScroll && panel->panelScroll->widget())
        panel->panelScroll->widget()->installEventFilter(panel);
    panel->placePanel();
    panel->viewDidLoad();
    // These lambdas capture the raw pointer and are valid only as long as the controller lives;
    // the destructor resets each of them.
    Backdrop::shared().hub.showPanel = [panel] { panel->showBackdropPanel(); };
    Undo::shared().hooks.syncBackdropPanel = [panel] { panel->syncBackdropPanel(); };
    Framer::shared().sidePanelWidth = [panel] { return panel->panelWidth(); };
    AppLogic::shared().backdropDropHook = [panel](const QImage& bitmap, const PreparedBackdrop& prepared,
                                                  const QString& method) {
        return panel->loadNewImage(bitmap, prepared, method);
    };
    return panel;
}

// Adds a labelled row to the slider grid and ties it to a member function that receives the value
// in slider points rather than in QSlider's integer units. The grid is looked up by object name,
// so the vSliders widget must already sit inside vPanel.
QSlider* BackdropViewController::addSlider(const QString& title, double maximum,
                                           void (BackdropViewController::*action)(double)) {
    auto* grid = static_cast<QGridLayout*>(vPanel->findChild<QWidget*>(QStringLiteral("vSliders"))->layout());
    const int row = grid->rowCount();
    auto* label = new QLabel(title);
    auto* slider = new QSlider(Qt::Horizontal);
    // QSlider holds integers only, so a point is split into sliderScale units. An arrow step is a
    // quarter of a point and a page step a whole one.
    slider->setRange(0, int(std::lround(maximum * sliderScale)));
    slider->setSingleStep(sliderScale / 4);
    slider->setPageStep(sliderScale);
    // Dragging a slider leaves the keyboard focus where it was.
    slider->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(label, row, 0);
    grid->addWidget(slider, row, 1);
    // The syncing test stops a programmatic change from being handled as a user's drag, which
    // would write rounded values back into the configuration.
    connect(slider, &QSlider::valueChanged, this, [this, slider, action] {
        if (!syncing) (this->*action)(sliderValue(slider));
    });
    return slider;
}

// Creates the widgets once and connects them. The three groups for gradient, solid and image all
// live in the same column, and updateTab shows one of them at a time. Nothing is filled in here:
// the swatches and the current values follow in viewDidLoad.
void BackdropViewController::buildView() {
    vPanel = new CtrlHelper(host);
    vPanel->setObjectName(QStringLiteral("backdropView"));
    // In a short editor the panel scrolls rather than squeezing its swatch rows.
    auto* outer = new QVBoxLayout(vPanel);
    outer->setContentsMargins(0, 0, 0, 0);
    panelScroll = new QScrollArea(vPanel);
    panelScroll->setObjectName(QStringLiteral("backdropScroll"));
    panelScroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so the swatch rows wrap to the panel and only the
    // height can overflow into scrolling.
    panelScroll->setWidgetResizable(true);
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelScroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("backdropContent"));
    panelScroll->setWidget(content);
    // Unfilled only after setWidget, which fills them: Qt leaves an opaque child's area out when
    // it paints the panel through its effect, and the canvas below showed there instead.
    content->setAutoFillBackground(false);
    outer->addWidget(panelScroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    tabMode = new QTabBar;
    tabMode->setObjectName(QStringLiteral("tabMode"));
    tabMode->addTab(QStringLiteral("Solid"));
    tabMode->addTab(QStringLiteral("Gradient"));
    tabMode->addTab(QStringLiteral("Image"));
    tabMode->setExpanding(true);
    tabMode->setDrawBase(false);
    column->addWidget(tabMode);
    // Connected after the tabs are added, because the first addTab makes that tab current and
    // emits currentChanged, which would apply a backdrop during construction.
    connect(tabMode, &QTabBar::currentChanged, this, [this] {
        if (!syncing) tabPickMode();
    });

    // Gradient group: the swatches, the custom gradient box, the type and the mesh buttons.
    groupColormix = new QWidget;
    groupColormix->setObjectName(QStringLiteral("groupColormix"));
    auto* mix = new QVBoxLayout(groupColormix);
    mix->setContentsMargins(0, 0, 0, 0);
    wsGradients = new CtrlWrappedStack;
    wsGradients->setObjectName(QStringLiteral("wsGradients"));
    mix->addWidget(wsGradients);
    boxCustomGrad = new QFrame;
    boxCustomGrad->setObjectName(QStringLiteral("boxCustomGrad"));
    boxCustomGrad->setFrameShape(QFrame::StyledPanel);
    auto* box = new QHBoxLayout(boxCustomGrad);
    box->setContentsMargins(8, 6, 8, 6);
    box->addWidget(new QLabel(QStringLiteral("Custom")));
    btnGradFrom = new QPushButton;
    btnGradFrom->setObjectName(QStringLiteral("btnGradFrom"));
    btnGradTo = new QPushButton;
    btnGradTo->setObjectName(QStringLiteral("btnGradTo"));
    for (QPushButton* b : {btnGradFrom, btnGradTo}) {
        b->setFixedSize(28, 22);
        b->setFocusPolicy(Qt::NoFocus);
        box->addWidget(b);
    }
    btnCustomGradOk = new QPushButton(QStringLiteral("OK"));
    btnCustomGradOk->setObjectName(QStringLiteral("btnCustomGradOk"));
    box->addStretch(1);
    box->addWidget(btnCustomGradOk);
    mix->addWidget(boxCustomGrad);
    connect(btnGradFrom, &QPushButton::clicked, this, &BackdropViewController::clickGradFrom);
    connect(btnGradTo, &QPushButton::clicked, this, &BackdropViewController::clickGradTo);
    connect(btnCustomGradOk, &QPushButton::clicked, this, &BackdropViewController::clickCustomGradOk);
    auto* typeRow = new QHBoxLayout;
    ddlGradientType = new QComboBox;
    ddlGradientType->setObjectName(QStringLiteral("ddlGradientType"));
    // The order is fixed by updateControls, which selects these entries by index 0 to 3. The words
    // mesh, vertical, diagonal and radial are searched for in pickGradientType.
    ddlGradientType->addItems({QStringLiteral("Mesh"), QStringLiteral("Vertical gradient"),
                               QStringLiteral("Diagonal gradient"), QStringLiteral("Radial gradient")});
    ddlGradientType->setFocusPolicy(Qt::NoFocus);
    // activated fires for a user's choice only, not for setCurrentIndex, so updateControls can set
    // the type without applying it again.
    connect(ddlGradientType, &QComboBox::activated, this, [this] { pickGradientType(); });
    btnRandomize = new QPushButton(QStringLiteral("Shuffle"));
    btnRandomize->setObjectName(QStringLiteral("btnRandomize"));
    btnRandomize->setToolTip(QStringLiteral("A new pattern (')"));
    btnReverse = new QPushButton(QStringLiteral("Reverse"));
    btnReverse->setObjectName(QStringLiteral("btnReverse"));
    connect(btnRandomize, &QPushButton::clicked, this, &BackdropViewController::clickRandomize);
    connect(btnReverse, &QPushButton::clicked, this, &BackdropViewController::clickReverse);
    // The type gets a row of its own: beside the two buttons its longest name would widen
    // the panel past its 280 points.
    typeRow->addWidget(ddlGradientType, 1);
    mix->addLayout(typeRow);
    auto* meshRow = new QHBoxLayout;
    meshRow->addWidget(btnRandomize, 1);
    meshRow->addWidget(btnReverse, 1);
    mix->addLayout(meshRow);
    column->addWidget(groupColormix);

    groupSolid = new QWidget;
    groupSolid->setObjectName(QStringLiteral("groupSolid"));
    auto* solid = new QVBoxLayout(groupSolid);
    solid->setContentsMargins(0, 0, 0, 0);
    wsSolids = new CtrlWrappedStack;
    wsSolids->setObjectName(QStringLiteral("wsSolids"));
    solid->addWidget(wsSolids);
    column->addWidget(groupSolid);

    groupImage = new QWidget;
    groupImage->setObjectName(QStringLiteral("groupImage"));
    auto* images = new QVBoxLayout(groupImage);
    images->setContentsMargins(0, 0, 0, 0);
    wsImages = new CtrlWrappedStack;
    wsImages->setObjectName(QStringLiteral("wsImages"));
    images->addWidget(wsImages);
    column->addWidget(groupImage);

    auto* sliders = new QWidget;
    sliders->setObjectName(QStringLiteral("vSliders"));
    auto* grid = new QGridLayout(sliders);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setHorizontalSpacing(10);
    // The grid has to be in the column before the first addSlider call, which finds it through
    // vPanel's children.
    column->addWidget(sliders);
    // The maximum is in slider points, not in the stored unit. The slide methods turn the ends
    // into padding 200, shadow 1.0, inset 80, both radii 80 and blur 32.
    sliderPadding = addSlider(QStringLiteral("Padding"), 20, &BackdropViewController::slidePadding);
    sliderShadow = addSlider(QStringLiteral("Shadow"), 20, &BackdropViewController::slideShadow);
    sliderInset = addSlider(QStringLiteral("Inset"), 12, &BackdropViewController::slideInset);
    sliderOuterRadius =
        addSlider(QStringLiteral("Outer radius"), 40, &BackdropViewController::slideOuterRadius);
    sliderInnerRadius =
        addSlider(QStringLiteral("Inner radius"), 40, &BackdropViewController::slideInnerRadius);
    sliderBlur = addSlider(QStringLiteral("Blur"), 30, &BackdropViewController::slideBlur);
    sliderPadding->setObjectName(QStringLiteral("sliderPadding"));
    sliderShadow->setObjectName(QStringLiteral("sliderShadow"));
    sliderInset->setObjectName(QStringLiteral("sliderInset"));
    sliderOuterRadius->setObjectName(QStringLiteral("sliderOuterRadius"));
    sliderInnerRadius->setObjectName(QStringLiteral("sliderInnerRadius"));
    sliderBlur->setObjectName(QStringLiteral("sliderBlur"));

    auto* aspectRow = new QHBoxLayout;
    aspectRow->addWidget(new QLabel(QStringLiteral("Aspect")));
    ddlAspect = new QToolButton;
    ddlAspect->setObjectName(QStringLiteral("ddlAspect"));
    ddlAspect->setPopupMode(QToolButton::InstantPopup);
    ddlAspect->setText(bullets);
    menuAspect = new QMenu(ddlAspect);
    // The text is also the key: pickAspect lowercases it and hands it to Backdrop::setAspect, so
    // changing a label changes what is asked for.
    for (const char* t : {"16:9", "3:2", "4:3", "5:4", "1:1", "4:5", "3:4", "9:16"})
        menuAspect->addAction(QLatin1String(t));
    menuAspect->addSeparator();
    for (const char* t : {"Facebook", "Twitter", "LinkedIn", "Pinterest", "YouTube"})
        menuAspect->addAction(QLatin1String(t));
    menuAspect->addSeparator();
    // pickAspect recognises this entry by the word "reset" and sends "0" instead of the text.
    menuAspect->addAction(QStringLiteral("Reset aspect"));
    ddlAspect->setMenu(menuAspect);
    connect(menuAspect, &QMenu::triggered, this, &BackdropViewController::pickAspect);
    btnAutocrop = new QPushButton(QStringLiteral("Autocrop"));
    btnAutocrop->setObjectName(QStringLiteral("btnAutocrop"));
    btnAutocrop->setToolTip(QStringLiteral("Crop to the content and give it an even inset"));
    connect(btnAutocrop, &QPushButton::clicked, this, &BackdropViewController::clickAutocrop);
    aspectRow->addWidget(ddlAspect, 1);
    aspectRow->addWidget(btnAutocrop);
    column->addLayout(aspectRow);

    auto* buttons = new QHBoxLayout;
    btnReset = new QPushButton(QStringLiteral("Remove"));
    btnReset->setObjectName(QStringLiteral("btnReset"));
    btnReset->setToolTip(QStringLiteral("Switch the backdrop off"));
    btnOk = new QPushButton(QStringLiteral("OK"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnReset, &QPushButton::clicked, this, &BackdropViewController::clickReset);
    connect(btnOk, &QPushButton::clicked, this, &BackdropViewController::clickOk);
    buttons->addWidget(btnReset);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    column->addLayout(buttons);

    // Done at the end, when the row layouts have been added and their buttons have become
    // descendants of vPanel. A button created after this loop would still take the focus from the
    // canvas.
    for (QPushButton* b : vPanel->findChildren<QPushButton*>())
        b->setFocusPolicy(Qt::NoFocus);
    // The same width that placePanel and the height calculations use; the three have to agree or
    // the wrapped swatch rows would be measured wrongly.
    vPanel->setFixedWidth(panelWidthPoints);
}

void BackdropViewController::viewDidLoad() {
    // Clicks on the canvas must not close this panel: it stays until OK or Remove.
    vPanel->removeMonitor();
    vPanel->transient = false;
    vPanel->jump = 0.06;
    // Swatches first: updateControls ends by marking the current one, which needs the swatches to
    // exist.
    buildSwatches();
    updateControls();
}

// Puts the panel in the host's top right corner, as tall as its content but within the margins and
// never lower than 100. In a host of 1024 by 600 the left edge is 1024 - 280 - 20 = 724 and the
// height at most 600 - 40 = 560; a host 120 high gives 100 rather than 80.
void BackdropViewController::placePanel() {
    if (!vPanel || !host) return;
    // The swatch stacks are as tall as their rows at the panel's width.
    // Not invalidated here: that posts the layout request this runs on, over and over.
    QLayout* layout = panelScroll && panelScroll->widget() ? panelScroll->widget()->layout() : nullptr;
    // Wrapped swatches make the height depend on the width, so it is asked for at the panel's
    // width. The size hint is only the fallback for a layout without that dependence.
    const int wanted = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(panelWidthPoints)
                                                             : vPanel->sizeHint().height();
    const int h = std::min(wanted, std::max(100, host->height() - 2 * panelMargin));
    vPanel->setGeometry(host->width() - panelWidthPoints - panelMargin, panelMargin, panelWidthPoints, h);
}

// Gives the height the panel would need on its tallest tab, so the window can be sized once for
// all three. If the layout needs 500 now with a group of 100 showing and the tallest group needs
// 220, the answer is 500 - 100 + 220 = 620.
int BackdropViewController::tallestContentHeight() const {
    QWidget* content = panelScroll ? panelScroll->widget() : nullptr;
    QLayout* layout = content ? content->layout() : nullptr;
    if (!layout) return vPanel ? vPanel->sizeHint().height() : 0;
    layout->invalidate(); // swatches came or went while the panel was hidden
    const int now = layout->hasHeightForWidth() ? layout->totalHeightForWidth(panelWidthPoints)
                                                : content->sizeHint().height();
    // Only the shown tab's group counts in that height: put the tallest one in its place.
    const QMargins m = layout->contentsMargins();
    // The groups sit inside the column's side margins, so they are measured at 280 - 14 - 14 =
    // 252.
    const int inner = panelWidthPoints - m.left() - m.right();
    int shown = 0, tallest = 0;
    for (QWidget* group : {groupColormix, groupSolid, groupImage}) {
        if (!group) continue;
        const int h = group->hasHeightForWidth() ? group->heightForWidth(inner) : group->sizeHint().height();
        // isHidden looks at the group's own state. isVisible would be false for all three while
        // the panel itself is closed, which is when this is usually called.
        if (!group->isHidden()) shown = h;
        tallest = std::max(tallest, h);
    }
    return now - shown + tallest;
}

// Watches the host, the panel and the scrolled content, and only reacts: the events are passed on
// to the base class and not swallowed here.
bool BackdropViewController::eventFilter(QObject* watched, QEvent* event) {
    // The type first: a panel or window being destroyed still sends its child events here, and
    // comparing with the guarded pointers then would cast an object that is no longer theirs.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Resize || type == QEvent::Show) && watched == host) placePanel();
    if (type == QEvent::LayoutRequest && (watched == vPanel || (panelScroll && watched == panelScroll->widget())))
        placePanel();
    return QObject::eventFilter(watched, event);
}

// Turns the integer position back into points, the inverse of setSliderValue.
double BackdropViewController::sliderValue(const QSlider* slider) {
    return double(slider->value()) / sliderScale;
}

// Moves a slider without emitting valueChanged. A NaN or infinite value becomes 0, since lround
// has no defined result for it, and QSlider clamps what lies outside its range. The slider may
// then show less than the configuration holds, but the configuration stays as it was.
void BackdropViewController::setSliderValue(QSlider* slider, double value) {
    const QSignalBlocker quiet(slider);
    slider->setValue(int(std::lround((std::isfinite(value) ? value : 0) * sliderScale)));
}

// ---- Bringing the controls in line -----------------------------------------------------------

void BackdropViewController::updateControls() {
    // Each formula undoes the one in the matching slide method. A padding of 50 shows at sqrt(2 *
    // 50) = 10, and slidePadding turns 10 back into 10 * 10 * 0.5 = 50. Change both sides
    // together, or opening the panel will show a different value from the one that was set.
    if (!vPanel) return;
    const Backdrop::Config& c = Backdrop::shared().c;
    syncing = true;
    setSliderValue(sliderPadding, std::sqrt(std::max(0.0, 2 * c.padding)));
    setSliderValue(sliderShadow, c.shadowIntensity * 20);
    // A negative inset means automatic and is shown as 0; it must also not reach the square root.
    // An inset of 20 gives sqrt(36) = 6.
    setSliderValue(sliderInset, c.inset < 0 ? 0 : std::sqrt(c.inset * 1.8));
    setSliderValue(sliderOuterRadius, c.outerRadius * 0.5);
    setSliderValue(sliderInnerRadius, c.innerRadius * 0.5);
    // slideBlur adds 2 to any value above 0, so 12 is shown as 10, and 0 stays 0.
    setSliderValue(sliderBlur, std::max(c.blur - 2, 0.0));
    // The inner radius can be changed only while there is padding or a set aspect ratio.
    // slidePadding and pickAspect repeat this test because they alter its inputs.
    sliderInnerRadius->setEnabled(c.padding > 0 || c.ratio > 0);
    // Only a missing ratio resets the button's face. With a ratio set, the text from pickAspect
    // stays.
    if (c.ratio == 0) ddlAspect->setText(bullets);
    const QString& mode = c.mode;
    {
        // A change of tab reaching tabPickMode would select the first swatch and so overwrite the
        // very backdrop being shown here.
        const QSignalBlocker quiet(tabMode);
        if (mode == QLatin1String("mesh") || mode == QLatin1String("gradient"))
            tabMode->setCurrentIndex(1);
        else if (mode == QLatin1String("wallpaper") || mode == QLatin1String("image"))
            tabMode->setCurrentIndex(2);
        else
            tabMode->setCurrentIndex(0);
    }
    // The type is recognised by its start point alone, compared as text with the strings
    // pickGradientType writes: "0.0,1.0" selects index 2, the diagonal gradient. Mesh, the other
    // modes and an unknown start point leave index 0.
    int type = 0;
    if (mode == QLatin1String("gradient")) {
        if (c.gradStart == QLatin1String("0.5,1.0")) type = 1;
        if (c.gradStart == QLatin1String("0.0,1.0")) type = 2;
        if (c.gradStart == QLatin1String("0.5,1.1")) type = 3;
    }
    ddlGradientType->setCurrentIndex(type);
    syncing = false;
    // Called by hand, as the blocked tab bar did not announce its change. It must follow
    // setCurrentIndex on the type list, whose text decides whether Shuffle is enabled.
    updateTab();
    // Applies the pending layout at once instead of on the next pass of the event loop.
    if (vPanel->layout()) vPanel->layout()->activate();
}

// Names are compared exactly, except that any two containing "custom" count as the same. A
// backdrop with a custom colour or gradient therefore marks the custom swatch even if its full
// name differs.
bool BackdropViewController::isCurrentTemplate(const QVariantMap& tpl) const {
    const QString name = tpl.value(QStringLiteral("name")).toString();
    const QString& current = Backdrop::shared().c.name;
    return name == current ||
           (name.contains(QLatin1String("custom")) && current.contains(QLatin1String("custom")));
}

// Shows the selected tab's group, hides the other two and marks the swatch in use. It changes
// widgets only, never the configuration, so it can be called after any change.
void BackdropViewController::updateTab() {
    const QString label = selectedTabLabel(tabMode);
    // Stops at the first matching row. The tables start out without a tag, so a row that has not
    // been given an integer one marks nothing.
    auto markTemplate = [this](const QList<QVariantMap>& table, const QString& list) {
        for (const QVariantMap& row : table) {
            if (!isCurrentTemplate(row)) continue;
            const QVariant tag = row.value(QStringLiteral("tag"));
            if (tag.typeId() == QMetaType::Int) selectSwatch(list, tag.toInt(), nullptr);
            break;
        }
    };
    if (label.contains(QLatin1String("solid"))) {
        groupSolid->show();
        groupColormix->hide();
        groupImage->hide();
        markTemplate(solidTemplates, QStringLiteral("solids"));
    } else if (label.contains(QLatin1String("image"))) {
        groupSolid->hide();
        groupColormix->hide();
        groupImage->show();
        const QString& path = Backdrop::shared().c.filepath;
        for (int i = 0; i < imageLib.size(); ++i) {
            // Only a match updates the radio images, ticking the one whose tag is the index and
            // clearing the others. A path that is not in the library leaves their marks unchanged.
            if (imageLib[i] != path) continue;
            for (QWidget* w : wsImages->subviews())
                if (auto* s = qobject_cast<CtrlRadioImage*>(w)) {
                    s->setChecked(s->tag == i);
                    s->repaint();
                }
        }
    } else {
        groupSolid->hide();
        groupImage->hide();
        groupColormix->show();
        markTemplate(gradTemplates, QStringLiteral("gradients"));
    }
    btnRandomize->setEnabled(ddlGradientType->currentText().toLower().contains(QLatin1String("mesh")));
}

// ---- Sliders --------------------------------------------------------------------------------

void BackdropViewController::redrawNow() {
    // The flag is raised for this single redraw and dropped again straight after, so it does not
    // carry over to later ones.
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = 1;
    layers.redraw(false);
    layers.pendingRedraw = 0;
}

// Sets the backdrop up again after a slider moved. refit is for padding and inset, which change
// the canvas size, so the view is fitted and drawn again; shadow, radii and blur leave the size
// alone.
void BackdropViewController::renderAfterSlider(bool refit) {
    Backdrop::shared().setup(true);
    if (refit) {
        Framer::fitToCanvas(true);
        redrawNow();
    }
}

namespace {

// Callers pass the stored value, not the slider's position: with Padding at 10 the event carries
// 50.
void sliderEvent(const char* type, double value) {
    Telemetry::shared().eventRep(QLatin1String(type), {{QStringLiteral("method"), QStringLiteral("slider")},
                                                       {QStringLiteral("value"), value}});
}

} // namespace

void BackdropViewController::slidePadding(double v) {
    Backdrop::Config& c = Backdrop::shared().c;
    // The square gives fine steps near 0 and coarse ones at the top, over a range of 0 to 200.
    // Position 3 gives 4.5, stored as 5.
    c.padding = roundHalfAway(v * v * 0.5);
    renderAfterSlider(true);
    sliderEvent("backdrop:padding", c.padding);
    sliderInnerRadius->setEnabled(c.padding > 0 || c.ratio > 0);
    // A drag emits valueChanged many times, so the sliders use the debounced save where the tabs
    // and buttons record a state right away.
    Undo::shared().scheduleDebouncedSave();
}

void BackdropViewController::slideShadow(double v) {
    Backdrop::Config& c = Backdrop::shared().c;
    // Positions 0 to 20 become an intensity from 0 to 1.
    c.shadowIntensity = v / 20;
    renderAfterSlider(false);
    sliderEvent("backdrop:shadow", c.shadowIntensity);
    Undo::shared().scheduleDebouncedSave();
}

void BackdropViewController::slideInset(double v) {
    Backdrop::Config& c = Backdrop::shared().c;
    // The automatic inset (-1) stays automatic until the slider leaves 0.
    if (c.inset <= 0 && v == 0) return;
    // The same square curve as padding with another divisor: position 6 gives 36 / 1.8 = 20 and
    // the end position 12 gives 80.
    c.inset = roundHalfAway(v * v / 1.8);
    renderAfterSlider(true);
    sliderEvent("backdrop:inset", c.inset);
    Undo::shared().scheduleDebouncedSave();
}

void BackdropViewController::slideOuterRadius(double v) {
    Backdrop::Config& c = Backdrop::shared().c;
    c.outerRadius = v * 2;
    renderAfterSlider(false);
    sliderEvent("backdrop:outer-radius", c.outerRadius);
    Undo::shared().scheduleDebouncedSave();
}

void BackdropViewController::slideInnerRadius(double v) {
    Backdrop::Config& c = Backdrop::shared().c;
    c.innerRadius = v * 2;
    renderAfterSlider(false);
    sliderEvent("backdrop:inner-radius", c.innerRadius);
    Undo::shared().scheduleDebouncedSave();
}

void BackdropViewController::slideBlur(double v) {
    Backdrop& b = Backdrop::shared();
    // Blur jumps from 0 to just above 2, leaving out the values between: position 0.25 is stored
    // as 2.25. updateControls takes the 2 off again.
    b.c.blur = v > 0 ? v + 2 : v;
    // Only blur needs this extra step between storing the value and the shared render call.
    b.setupImage();
    renderAfterSlider(false);
    sliderEvent("backdrop:blur", b.c.blur);
    Undo::shared().scheduleDebouncedSave();
}

// ---- Tabs, pop-ups and buttons --------------------------------------------------------------

void BackdropViewController::tabPickMode() {
    // Switching tabs applies a backdrop at once. Solid and gradient behave as if their first
    // swatch had been clicked, and image loads the configured file path again.
    Backdrop& b = Backdrop::shared();
    const QString label = selectedTabLabel(tabMode);
    auto first = [](CtrlWrappedStack* stack) -> QAbstractButton* {
        const auto subs = stack->subviews();
        // An empty stack, or a first child that is not a button, yields null, and the caller then
        // skips the click.
        return subs.empty() ? nullptr : qobject_cast<QAbstractButton*>(subs.front());
    };
    if (label.contains(QLatin1String("solid"))) {
        if (QAbstractButton* s = first(wsSolids)) onSolidClick(s);
    } else if (label.contains(QLatin1String("image"))) {
        b.c.mode = QStringLiteral("image");
        b.loadFile(b.c.filepath);
    } else {
        // The mode comes from the type list and is set before the swatch click, so the type chosen
        // earlier survives leaving this tab and coming back.
        b.c.mode = ddlGradientType->currentText().toLower().contains(QLatin1String("mesh"))
                       ? QStringLiteral("mesh")
                       : QStringLiteral("gradient");
        if (QAbstractButton* s = first(wsGradients)) onGradientClick(s);
    }
    updateTab();
    b.setup(false);
    Undo::shared().saveState(QString());
}

// Writes the mode and, for the three plain gradients, the type and end points; choosing mesh
// changes the mode only. Afterwards the whole backdrop is set up again.
void BackdropViewController::pickGradientType() {
    Backdrop::Config& c = Backdrop::shared().c;
    const QString t = ddlGradientType->currentText().toLower();
    // The start strings also serve updateControls as the mark of each type, so they must stay
    // distinct and identical in both places. That is why radial starts at "0.5,1.1" and vertical
    // at "0.5,1.0".
    auto linear = [&c](const char* start, const char* end, const char* type) {
        c.mode = QStringLiteral("gradient");
        c.gradType = QLatin1String(type);
        c.gradStart = QLatin1String(start);
        c.gradEnd = QLatin1String(end);
    };
    if (t.contains(QLatin1String("mesh")))
        c.mode = QStringLiteral("mesh");
    else if (t.contains(QLatin1String("vertical")))
        linear("0.5,1.0", "0.5,0.0", "linear");
    else if (t.contains(QLatin1String("diagonal")))
        linear("0.0,1.0", "1.0,0.0", "linear");
    else if (t.contains(QLatin1String("radial")))
        linear("0.5,1.1", "-0.45,-0.15", "radial");
    btnRandomize->setEnabled(t.contains(QLatin1String("mesh")));
    Backdrop::shared().setup(false);
    Telemetry::shared().eventRep(
        QStringLiteral("backdrop:gradient-type"),
        {{QStringLiteral("method"), QStringLiteral("ddl")}, {QStringLiteral("value"), t}});
    Undo::shared().saveState(QString());
}

void BackdropViewController::pickAspect(QAction* item) {
    QString k = item ? item->text().toLower() : QString();
    // A ratio such as "16:9" goes to setAspect as written, a network's name in lower case, and the
    // reset entry as "0".
    if (k.contains(QLatin1String("reset"))) k = QStringLiteral("0");
    Backdrop& b = Backdrop::shared();
    b.setAspect(k);
    // The canvas changed its size, as with the margin sliders: fit it into view again.
    Framer::fitToCanvas(true);
    redrawNow();
    // The status bar hook is optional, so it is tested before each call.
    if (b.hub.updateStatusBar) b.hub.updateStatusBar();
    static const QList<std::pair<QString, QString>> faces{
        {QStringLiteral("facebook"), QStringLiteral("Fb")},
        {QStringLiteral("twitter"), QStringLiteral("Tw")},
        {QStringLiteral("linkedin"), QStringLiteral("Ln")},
        {QStringLiteral("pinterest"), QStringLiteral("Pi")},
        {QStringLiteral("youtube"), QStringLiteral("Yt")},
        {QStringLiteral("0"), bullets},
    };
    // Ratios are not in the list and show their own text, as in "4:3". A listed key gets its short
    // face: "twitter" shows "Tw" and "0" shows the bullets again.
    QString face = k;
    for (const auto& [word, shown] : faces)
        if (k == word) face = shown;
    ddlAspect->setText(face);
    // Read after setAspect, which has had its chance to change the ratio by now.
    sliderInnerRadius->setEnabled(b.c.padding > 0 || b.c.ratio > 0);
    Telemetry::shared().eventRep(
        QStringLiteral("backdrop:aspect"),
        {{QStringLiteral("method"), QStringLiteral("ddl")}, {QStringLiteral("value"), k}});
    Undo::shared().saveState(QString());
}

// Autocrop works on the configuration behind the controls' back, so they are read again before the
// state is saved and the view fitted.
void BackdropViewController::clickAutocrop() {
    Backdrop::shared().autocrop();
    updateControls();
    if (Backdrop::shared().hub.updateStatusBar) Backdrop::shared().hub.updateStatusBar();
    Telemetry::shared().eventRep(QStringLiteral("backdrop:autocrop"),
                                 {{QStringLiteral("method"), QStringLiteral("button")}});
    Undo::shared().saveState(QString());
    Framer::fitToCanvas(true);
    redrawNow();
}

void BackdropViewController::clickReverse() {
    Backdrop::shared().reverse();
    Telemetry::shared().eventRep(QStringLiteral("backdrop:reverse"),
                                 {{QStringLiteral("method"), QStringLiteral("button")}});
    Undo::shared().saveState(QString());
}

void BackdropViewController::clickRandomize() {
    Backdrop::shared().randomize(QStringLiteral("button"));
    Undo::shared().saveState(QString());
}

void BackdropViewController::clickGradFrom() {
    // Set before the dialog opens, because both custom buttons share one colour dialog and this
    // records which end of the gradient it is for.
    macPickerType = QStringLiteral("gradFrom");
    openColorPanel(Settings::shared().getString(QStringLiteral("customGradFrom"), QStringLiteral("#221448")));
}

void BackdropViewController::clickGradTo() {
    macPickerType = QStringLiteral("gradTo");
    openColorPanel(Settings::shared().getString(QStringLiteral("customGradTo"), QStringLiteral("#919BD2")));
}

void BackdropViewController::clickCustomGradOk() {
    hideCustomGradBox();
}

// Does nothing if the box is already hidden, so the swatch stack is not measured again without
// need.
void BackdropViewController::hideCustomGradBox() {
    if (boxCustomGrad->isHidden()) return;
    boxCustomGrad->hide();
    wsGradients->subHeight = 36;
    // The stack's height depends on subHeight, so its cached size has to be dropped after the
    // change for the layout to ask again.
    wsGradients->invalidateIntrinsicContentSize();
}

// There is nothing to apply here: each control has already written its change. OK closes the panel
// and its colour dialog and records the state.
void BackdropViewController::clickOk() {
    vPanel->hide();
    closeColorPanel();
    Telemetry::shared().event(QStringLiteral("backdrop:ok"),
                              {{QStringLiteral("method"), QStringLiteral("button")}});
    Undo::shared().saveState(QString());
}

// Switches the backdrop off and redraws before the panel goes away. The undo state is saved last,
// after the reset, so undoing can bring the backdrop back.
void BackdropViewController::clickReset() {
    Backdrop::shared().reset();
    redrawNow();
    vPanel->hide();
    closeColorPanel();
    // The title bar's size drops the margins now, not at the next pointer move.
    if (Backdrop::shared().hub.updateStatusBar) Backdrop::shared().hub.updateStatusBar();
    Telemetry::shared().event(QStringLiteral("backdrop:reset"),
                              {{QStringLiteral("method"), QStringLiteral("button")}});
    Undo::shared().saveState(QString());
}

// ---- The editor's side ----------------------------------------------------------------------

void BackdropViewController::showBackdropPanel() {
    // Opens the panel, first enlarging the window and moving it back onto the screen where needed.
    // The controls are filled in before the panel is shown, so stale values do not flash up.
    if (!vPanel) return;
    if (QWidget* win = vPanel->window(); win && win != vPanel && win->isVisible()) {
        // Room for the panel beside a useful part of the canvas.
        QWidget* content = host ? host.data() : win;
        // The content area is brought to at least 1024 by 472 and is never shrunk: 900 by 400
        // grows by 124 and 72, while a larger one gives 0.
        const int grow = std::max(0, 1024 - content->width());
        int growV = std::max(0, 472 - content->height());
        // Taller still where the panel needs it, so that no tab has to be scrolled, as far as the
        // screen allows.
        const int fit = tallestContentHeight() + 2 * panelMargin - content->height();
        if (fit > growV) {
            const int room = win->screen()
                                 ? win->screen()->availableGeometry().height() - win->frameGeometry().height()
                                 : fit;
            // The outer max keeps the basic growth even when the room is smaller or negative.
            growV = std::max(growV, std::min(fit, room));
        }
        if (grow > 0 || growV > 0) win->resize(win->width() + grow, win->height() + growV);
        if (QScreen* screen = win->screen()) {
            const QRect avail = screen->availableGeometry();
            // Growing extends the window to the right and down, so a frame that now passes the
            // screen's edge is shifted back by its right and bottom sides. It is moved only if its
            // corner really changed.
            QRect frame = win->frameGeometry();
            if (frame.right() > avail.right()) frame.moveRight(avail.right());
            if (frame.bottom() > avail.bottom()) frame.moveBottom(avail.bottom());
            if (frame.topLeft() != win->frameGeometry().topLeft()) win->move(frame.topLeft());
        }
    }
    // Needed even if the window kept its size, since the content may have changed while the panel
    // was closed.
    placePanel();
    vPanel->raise();
    updateControls();
    vPanel->show();
    // The scan for custom images waits for the first opening and runs once in this controller's
    // life.
    if (!scanStarted) {
        scanStarted = true;
        scanAndLoadCustomImages();
    }
}

// Called through the undo hook to make the panel follow a restored state. It saves no state
// itself. With the backdrop on, only a visible panel is refreshed, because showBackdropPanel
// refreshes a closed one when it opens; with it off, the panel and the colour dialog close.
void BackdropViewController::syncBackdropPanel() {
    if (Backdrop::shared().c.isOn != 0) {
        if (vPanel && vPanel->isVisible()) {
            updateControls();
            storeCustomColors();
        }
        return;
    }
    if (vPanel) vPanel->hide();
    closeColorPanel();
}

// Uses hideNow where the OK and Remove buttons use hide, and records no undo state or telemetry.
void BackdropViewController::hidePanelNow() {
    if (vPanel) vPanel->hideNow();
    closeColorPanel();
}

// The width Framer is given for the side panel through its hook: 280 while the panel is open, and
// 0 when it is hidden or already destroyed.
double BackdropViewController::panelWidth() const {
    if (!vPanel || vPanel->isHidden()) return 0;
    return vPanel->width();
}

} // namespace glimra
