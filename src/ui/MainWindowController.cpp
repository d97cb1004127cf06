/*
 * Builds the editor's main window: the title bar with its tools, selection, info and export
 * controls, and the view used for notices. Clicks are turned into calls on AppLogic, CropTool,
 * ObjectHandlers or callbacks set by the owner, while setSelectionMode() and updateInfoBoxes()
 * bring state back into the bar. The constructor builds the widgets before windowDidLoad() wires
 * them, and installTools() fills the toolbar later. An application-wide event filter directs
 * certain keys to the canvas handlers or the logo's game before the focused control sees them.
 */
#include "ui/MainWindowController.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectRegistry.h"
#include "app/AppLogic.h"
#include "canvas/CropTool.h"
#include "canvas/CtrlHelper.h"
#include "canvas/EditorLayers.h"
#include "canvas/Handlers.h"
#include "canvas/QtKeys.h"
#include "core/ColorFormats.h"
#include "core/Contrast.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/Animator.h"
#include "ui/CtrlDragOut.h"
#include "ui/CtrlLogoSnake.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace glimra {

namespace {

QVariantMap method(const char* text) {
    return {{QStringLiteral("method"), QLatin1String(text)}};
}

void preset(const char* type, const char* text) {
    Telemetry::shared().setPreset(QLatin1String(type), method(text));
}

void redrawNow() {
    EditorLayers& layers = EditorLayers::shared();
    // Raises the count to at least 1 before the flush, but leaves a higher count that is already
    // pending.
    layers.pendingRedraw = std::max(layers.pendingRedraw, 1);
    layers.flushPendingRedraw();
}

void closeColorPanel(QWidget* window) {
    if (QColorDialog* colors = window->findChild<QColorDialog*>()) colors->close();
}

constexpr int delayedShowMs = 100;

} // namespace

// The order here is the order in which the tools are offered. Titles are more than labels:
// onToolClick() and selectItem() look for words in them, so a changed title can break the link to
// its tool. The third field names the object class a tool needs; empty means it needs none.
const std::vector<MainWindowController::Tool>& MainWindowController::toolTable() {
    static const std::vector<Tool> tools{
        {QStringLiteral("Crop/Select (V)"), QStringLiteral("20-crop-lite"), {}},
        {QStringLiteral("Arrow (A)"), QStringLiteral("20-arrow-sf"), QStringLiteral("ObjArrow")},
        {QStringLiteral("Text (T)"), QStringLiteral("20-text-sf"), QStringLiteral("ObjText")},
        {QStringLiteral("Ruler (1 or 2)"), QStringLiteral("20-measure-lite-sf"), {}},
        {QStringLiteral("Rectangle (R)"), QStringLiteral("20-rectangle-sf"), QStringLiteral("ObjRectangle")},
        {QStringLiteral("Backdrop (K)"), QStringLiteral("20-backdrop"), {}},
        {QStringLiteral("Freehand Drawing (D)"), QStringLiteral("20-pen"), QStringLiteral("ObjFreehand")},
        {QStringLiteral("Add Capture (Ctrl+A)"), QStringLiteral("20-appendcapture"),
         QStringLiteral("ObjImage")},
        {QStringLiteral("Blur/Erase (B)"), QStringLiteral("20-blur-lite-sf"), QStringLiteral("ObjConceal")},
        {QStringLiteral("Highlighter (H)"), QStringLiteral("20-highlighter"),
         QStringLiteral("ObjHighlighter")},
        {QStringLiteral("Spotlight (S)"), QStringLiteral("20-spotlight"), QStringLiteral("ObjSpotlight")},
        {QStringLiteral("Counter (C)"), QStringLiteral("20-counter-lite-sf"), QStringLiteral("ObjCounter")},
        {QStringLiteral("Oval (O)"), QStringLiteral("20-oval-sf"), QStringLiteral("ObjOval")},
        {QStringLiteral("Line (L)"), QStringLiteral("20-line-sf"), QStringLiteral("ObjLine")},
        {QStringLiteral("Paste Image (Ctrl+V)"), QStringLiteral("20-image"), QStringLiteral("ObjImage")},
    };
    return tools;
}

std::vector<CtrlToolbar::Item> MainWindowController::availableTools() {
    std::vector<CtrlToolbar::Item> items;
    for (const Tool& t : toolTable()) {
        // A tool without a needed class is offered at once. Others wait for a registry entry of
        // that class with a factory: "Arrow (A)" appears only if ObjArrow can be created.
        bool offered = t.needs.isEmpty();
        for (const auto& e : ObjectRegistry::table())
            if (!offered && e.className == t.needs && e.factory) offered = true;
        if (offered) items.push_back({t.title, t.image});
    }
    return items;
}

MainWindowController::MainWindowController(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("winMain"));
    setWindowTitle(QStringLiteral("Glimra"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("editorView"));
    setCentralWidget(central);
    setMinimumSize(836, 418);
    buildNoticeView();
    buildTitleBar();
    // Comes last because it uses the widgets made by the two build steps above.
    windowDidLoad();
}

MainWindowController::~MainWindowController() {
    // The filter was put on the application in windowDidLoad(), so it is taken off before the
    // members it reads are destroyed.
    qApp->removeEventFilter(this);
    // The notice window may hold the view; it goes with the editor.
    delete viewNotification.data();
}

void MainWindowController::buildNoticeView() {
    // Created without a parent, so no widget tree owns it yet. The destructor deletes it.
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("viewNotification"));
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);

    // The listener covers the whole notice; the content sits inside it, so moving over the
    // content does not count as leaving.
    auto* listener = new QWidget(view);
    listener->setObjectName(QStringLiteral("listener"));
    outer->addWidget(listener);
    auto* row = new QHBoxLayout(listener);
    row->setContentsMargins(12, 4, 10, 4);
    row->setSpacing(10);

    auto* box = new QFrame(listener);
    box->setObjectName(QStringLiteral("customBox"));
    box->setFixedSize(24, 24);
    auto* image = new QLabel(listener);
    image->setObjectName(QStringLiteral("customImage"));
    image->setFixedSize(24, 24);
    image->setScaledContents(true);
    row->addWidget(box);
    row->addWidget(image);

    auto* texts = new QWidget(listener);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QLabel(texts);
    header->setObjectName(QStringLiteral("customHeader"));
    // A long title takes a second line (the notice grows) rather than being cut.
    header->setWordWrap(true);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    auto* message = new QLabel(texts);
    message->setObjectName(QStringLiteral("customMessage"));
    message->setWordWrap(true);
    QFont small = message->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    message->setFont(small);
    column->addWidget(header);
    column->addWidget(message);
    row->addWidget(texts, 1);

    auto* button = new QPushButton(listener);
    button->setObjectName(QStringLiteral("customButton"));
    // Without a focus policy the click leaves the keyboard where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    row->addWidget(button);

    viewNotification = view;
}

// Makes a panel that can be clicked. QFrame has no clicked signal, so the action is stored with
// its box in boxClicks and run by eventFilter() on a mouse release. viewInfoGroup must exist
// before the call, as it becomes the parent.
QFrame* MainWindowController::infoBox(const QString& name, std::function<void()> clicked) {
    auto* box = new QFrame(viewInfoGroup);
    box->setObjectName(name);
    box->setFrameShape(QFrame::StyledPanel);
    box->setCursor(Qt::PointingHandCursor);
    box->installEventFilter(this);
    boxClicks.emplace_back(box, std::move(clicked));
    return box;
}

void MainWindowController::buildTitleBar() {
    toolbarMain = new QToolBar(this);
    toolbarMain->setObjectName(QStringLiteral("titleBar"));
    toolbarMain->setMovable(false);
    toolbarMain->setFloatable(false);
    toolbarMain->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, toolbarMain);
    auto* bar = new QWidget(toolbarMain);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(8);

    imgToolbarLogo = new CtrlLogoSnake(bar);
    imgToolbarLogo->setObjectName(QStringLiteral("imgToolbarLogo"));
    // The logo's place, grown where the game's grid needs more (its top row would be cut).
    imgToolbarLogo->setFixedSize(QSize(72, 30).expandedTo(imgToolbarLogo->fieldSize()));
    imgToolbarLogo->setAlignment(Qt::AlignCenter);
    imgToolbarLogo->setPixmap(QIcon(QStringLiteral(":/icons/glimra.svg")).pixmap(QSize(26, 26)));
    row->addWidget(imgToolbarLogo);

    btnDragOut = new CtrlDragOut(bar);
    btnDragOut->setIcon(CtrlToolbar::iconNamed(QStringLiteral("20-dragout")));
    btnDragOut->setIconSize(QSize(20, 20));
    btnDragOut->setToolTip(QStringLiteral("Drag the image into another app"));
    row->addWidget(btnDragOut);

    toolbarInstruments = new CtrlToolbar(bar);
    toolbarInstruments->setFixedHeight(30);
    // The stretch factor gives the toolbar the spare width of the row, on which the number of
    // tools it can show depends.
    row->addWidget(toolbarInstruments, 1);

    scSelectionButtons = new CtrlTooltippedSegments(CtrlTooltippedSegments::Tracking::momentary, bar);
    scSelectionButtons->setObjectName(QStringLiteral("scSelectionButtons"));
    // The position in this list is the segment index that scSelectionClick() switches on, so
    // "Recognize Text", third here, is case 2. Reorder both together.
    const struct {
        const char* image;
        const char* tip;
    } selection[] = {
        {"20-adjust", "Smart Adjust (A)"},     {"20-expand", "Expand Selection"},
        {"20-ocr", "Recognize Text (Ctrl+O)"}, {"20-imprint", "Imprint Size"},
        {"20-erase", "Erase (Backspace)"},     {"20-reset", "Reset Selection (Escape)"},
    };
    for (const auto& s : selection)
        scSelectionButtons->addSegment(QString(), CtrlToolbar::iconNamed(QLatin1String(s.image)),
                                       QString::fromUtf8(s.tip));
    // The signal's own index is ignored. The segment control sets its selection before it emits,
    // so selectedSegment() gives the same number.
    connect(scSelectionButtons, &CtrlTooltippedSegments::clicked, this,
            [this](int) { scSelectionClick(scSelectionButtons->selectedSegment()); });
    row->addWidget(scSelectionButtons);
    btnCrop = new QToolButton(bar);
    btnCrop->setObjectName(QStringLiteral("btnCrop"));
    btnCrop->setText(QStringLiteral("Crop"));
    btnCrop->setIcon(CtrlToolbar::iconNamed(QStringLiteral("20-crop")));
    btnCrop->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnCrop->setFocusPolicy(Qt::NoFocus);
    connect(btnCrop, &QToolButton::clicked, this, &MainWindowController::clickBtnCrop);
    row->addWidget(btnCrop);
    row->addStretch(0);

    // Made before the three boxes because infoBox() uses it as their parent.
    viewInfoGroup = new QWidget(bar);
    auto* info = new QHBoxLayout(viewInfoGroup);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(4);
    boxZoom = infoBox(QStringLiteral("boxZoom"), [this] { zoomBoxClicked(); });
    labelZoom = new QLabel(QStringLiteral("100%"), boxZoom);
    labelZoom->setObjectName(QStringLiteral("labelZoom"));
    (new QHBoxLayout(boxZoom))->addWidget(labelZoom);
    boxSize = infoBox(QStringLiteral("boxSize"), [this] { sizeBoxClicked(); });
    auto* sizeColumn = new QVBoxLayout(boxSize);
    sizeColumn->setContentsMargins(6, 0, 6, 0);
    sizeColumn->setSpacing(0);
    labelSize = new QLabel(boxSize);
    labelSize->setObjectName(QStringLiteral("labelSize"));
    // The hidden label takes no room in the column, so the caption is centred by itself until
    // updateInfoBoxes() gets a size.
    labelSize->hide(); // until there is a size to show
    labelSizeDescription = new QLabel(QStringLiteral("Image size"), boxSize);
    labelSizeDescription->setObjectName(QStringLiteral("labelSizeDescription"));
    QFont small = labelSizeDescription->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    labelSizeDescription->setFont(small);
    sizeColumn->addWidget(labelSize);
    sizeColumn->addWidget(labelSizeDescription);
    boxColor = infoBox(QStringLiteral("boxColor"), [this] { colorBoxClicked(); });
    labelColor = new QLabel(boxColor);
    labelColor->setObjectName(QStringLiteral("labelColor"));
    labelColor->setAlignment(Qt::AlignCenter);
    (new QHBoxLayout(boxColor))->addWidget(labelColor);
    info->addWidget(boxZoom);
    info->addWidget(boxSize);
    info->addWidget(boxColor);
    row->addWidget(viewInfoGroup);

    btnUpdate = new QToolButton(bar);
    btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    btnUpdate->setIcon(CtrlToolbar::iconNamed(QStringLiteral("20-update")));
    btnUpdate->setText(QStringLiteral("Update"));
    btnUpdate->setFocusPolicy(Qt::NoFocus);
    connect(btnUpdate, &QToolButton::clicked, this, &MainWindowController::clickBtnUpdate);
    row->addWidget(btnUpdate);

    scExportButtons = new CtrlTooltippedSegments(CtrlTooltippedSegments::Tracking::momentary, bar);
    scExportButtons->setObjectName(QStringLiteral("scExportButtons"));
    // The order of these three calls fixes the indices in scExportClick(): copy 0, save 1, pin 2.
    scExportButtons->addSegment(QString(), CtrlToolbar::iconNamed(QStringLiteral("20-copy")),
                                QStringLiteral("Copy (Ctrl+C)"));
    scExportButtons->addSegment(QString(), CtrlToolbar::iconNamed(QStringLiteral("20-save")),
                                QStringLiteral("Save (Ctrl+S)"));
    scExportButtons->addSegment(QString(), CtrlToolbar::iconNamed(QStringLiteral("20-pin")),
                                QStringLiteral("Pin (Ctrl+Shift+P)"));
    connect(scExportButtons, &CtrlTooltippedSegments::clicked, this,
            [this](int) { scExportClick(scExportButtons->selectedSegment()); });
    row->addWidget(scExportButtons);
    // The whole row goes in as a single widget, so the layout above shares out the width rather
    // than QToolBar.
    toolbarMain->addWidget(bar);
}

// Sets the starting state and connects the parts, but adds no tools. The selection controls start
// hidden, as they are in the "tools" state of setSelectionMode().
void MainWindowController::windowDidLoad() {
    // The id selector keeps the border off the label inside the box. updateInfoBoxes() later
    // replaces this sheet with one that also holds the colours.
    boxColor->setStyleSheet(
        QStringLiteral("#boxColor { border: 1px solid rgba(0, 0, 0, 36); border-radius: 4px; }"));
    // Changing a window flag hides a window that is already showing. Here, within the constructor,
    // it has not been shown yet.
    if (Settings::shared().alwaysOnTop()) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    showUpdateButton(false);
    updateColorBoxWidth();
    wireTooltips();
    scSelectionButtons->hide();
    btnCrop->hide();
    // The limit is set before installTools() fills the toolbar. With "growingToolbar" off it is
    // 11, fewer than the 15 entries of toolTable().
    toolbarInstruments->maxCapacity =
        Settings::shared().getBool(QStringLiteral("growingToolbar"), false) ? 999 : 11;
    // Escape and Tab always reach the canvas's keys, whichever control has the focus.
    qApp->installEventFilter(this);
    toolbarInstruments->callback = [this](QObject* sender, const QString& title) {
        onToolClick(sender, title);
    };
    // Coming back to the application repaints the chosen tool, which the desktop may have dimmed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) toolbarInstruments->redraw();
    });
}

void MainWindowController::installTools() {
    // Makes repeated calls harmless to the selection, but also fixes the choice of tools: a
    // factory registered after the first filled toolbar is not picked up here. The object classes
    // must be registered before this call.
    if (!toolbarInstruments->buttons().empty()) return;
    toolbarInstruments->setItems(availableTools());
    toolbarInstruments->selectItem(QStringLiteral("crop"));
}

void MainWindowController::showUpdateButton(bool shown) {
    // False does not force the button away: it stays visible while isUpdateAvailable reports an
    // update. An unset callback counts as no update.
    btnUpdate->setVisible(shown || (isUpdateAvailable && isUpdateAvailable()));
}

void MainWindowController::updateColorBoxWidth() {
    // The width follows the colour format and not the current text, so the box does not jump as
    // the colour changes. It has to be called again when the format changes.
    boxColor->setFixedWidth(colorReadoutWidth(Settings::shared().colorFormat()));
}

// The four controls share one pair of callbacks. They read `content` when they run, not now, so
// they can be wired before there is any content and simply do nothing until then.
void MainWindowController::wireTooltips() {
    auto show = [this](const QString& text, int x) {
        if (content) content->showTooltip(text, x);
    };
    auto hide = [this] {
        if (content && content->ctrlHelperTooltip) content->ctrlHelperTooltip->hide();
    };
    scExportButtons->tooltipCallback = show;
    scExportButtons->tooltipCallbackHide = hide;
    scSelectionButtons->tooltipCallback = show;
    scSelectionButtons->tooltipCallbackHide = hide;
    btnDragOut->tooltipCallback = show;
    btnDragOut->tooltipCallbackHide = hide;
    toolbarInstruments->tooltipCallback = show;
    toolbarInstruments->tooltipCallbackHide = hide;
}

// Finds the tool by words in its title and ends in one of three ways: a drawing class is armed, a
// one-off action runs, or the toolbar falls back to crop. Whatever was armed before is dropped
// first, even if the method then returns early.
void MainWindowController::onToolClick(QObject*, const QString& clicked) {
    const QString title = clicked.toLower();
    ObjectHandlers& objects = ObjectHandlers::shared();
    // Kept before the clearing below, because the end of the method compares it with the new type
    // to notice a second click on the same tool.
    const QString previous = objects.createOnClick;
    objects.createOnClick.clear();
    objects.deactivate();
    EditorLayers::shared().flushPendingRedraw();
    // While the crop tool is on, the click has only disarmed the previous tool and chooses no new
    // one.
    if (CropTool::shared().on()) return;

    AppLogic& hub = AppLogic::shared();
    Telemetry& t = Telemetry::shared();
    QString type;
    // `title` is in lower case, so the words passed here must be as well.
    auto has = [&](const char* word) { return title.contains(QLatin1String(word)); };
    if (has("crop")) {
        t.event(QStringLiteral("DefaultTool"), method("toolbar"));
        toolbarInstruments->selectItem(QStringLiteral("Crop"));
    }
    if (has("arrow")) type = QStringLiteral("ObjArrow");
    if (has("text")) type = QStringLiteral("ObjText");
    if (has("ruler")) {
        // The ruler is not a tool that stays on: it opens the help panel and the highlight returns
        // to crop.
        toolbarInstruments->selectItem(QStringLiteral("crop"));
        if (content && content->ctrlHelperHelp) content->ctrlHelperHelp->show();
        t.event(QStringLiteral("helperHelp"), method("toolbar"));
        type.clear();
    }
    if (has("rectangle")) type = QStringLiteral("ObjRectangle");
    if (has("freehand")) type = QStringLiteral("ObjFreehand");
    if (has("highlighter")) type = QStringLiteral("ObjHighlighter");
    if (has("counter")) type = QStringLiteral("ObjCounter");
    if (has("blur")) type = QStringLiteral("ObjConceal");
    if (has("oval")) type = QStringLiteral("ObjOval");
    if (has("spotlight")) type = QStringLiteral("ObjSpotlight");
    if (has("line")) type = QStringLiteral("ObjLine");
    // Pasting is a single action, so crop is selected afterwards whether or not the clipboard held
    // an image.
    if (has("image")) {
        if (!objects.pasteImage()) {
            Notifier::alert(
                QStringLiteral("Copy image first"),
                QStringLiteral("Image overlay takes the image from the clipboard. Your clipboard doesn't "
                               "seem to contain an image at this moment."));
            if (content && content->ctrlHelperTooltip) content->ctrlHelperTooltip->hide();
        }
        toolbarInstruments->selectItem(QStringLiteral("crop"));
    }
    if (has("capture")) {
        hub.appendCapture();
        toolbarInstruments->selectItem(QStringLiteral("crop"));
    }
    if (has("backdrop")) hub.switchBackdrop(QStringLiteral("toolbar"));
    // Crop, ruler, image, capture and backdrop set no type and are finished by now.
    if (type.isEmpty()) return;
    if (type == previous) {
        // A second click on the armed tool disarms it.
        toolbarInstruments->selectItem(QStringLiteral("crop"));
        return;
    }
    hub.chooseDrawingTool(type, QStringLiteral("toolbar"));
}

// The state changes as soon as setSelectionMode() is called, while the controls themselves may
// still be appearing or disappearing.
QString MainWindowController::titleBarState() const {
    return barState;
}

// Switches the bar between three states: "selection" shows the selection and crop buttons, a mode
// containing "Obj" shows the tools with that object's editor panel, and any other text shows the
// tools alone. The panel bar is reached through `content` and skipped when there is none.
void MainWindowController::setSelectionMode(const QString& mode) {
    // The Animator calls take seconds: 100 / 1000.0 is 0.1. What appears waits that long, so the
    // controls it replaces can leave the row first.
    constexpr double later = delayedShowMs / 1000.0;
    CtrlHelper* bar = content ? content->svEditor.data() : nullptr;
    if (mode == QLatin1String("selection")) {
        barState = QStringLiteral("selection");
        Animator::animatedHide(toolbarInstruments, 0);
        if (bar) bar->hide();
        closeColorPanel(this);
        Animator::showAfter(btnCrop, later);
        Animator::animatedShow(scSelectionButtons, false, later);
    } else if (mode.contains(QLatin1String("Obj"))) {
        barState = QStringLiteral("object");
        if (content) content->updateEditorPanel(mode);
        if (bar) bar->show();
        // Here the old controls go at once and the toolbar needs no delay to avoid sharing the row
        // with them.
        Animator::hideNow(scSelectionButtons);
        Animator::hideNow(btnCrop);
        Animator::showAfter(toolbarInstruments, 0);
    } else {
        barState = QStringLiteral("tools");
        Animator::animatedHide(scSelectionButtons, 0);
        Animator::animatedHide(btnCrop, 0);
        if (bar) bar->hide();
        closeColorPanel(this);
        Animator::showAfter(toolbarInstruments, later);
    }
    // The control a tooltip belongs to may just have been hidden, and then no leave event can be
    // relied on to clear it.
    if (content && content->ctrlHelperTooltip) content->ctrlHelperTooltip->hide();
}

void MainWindowController::updateInfoBoxes(int zoomPercent, const QString& size, const QString& caption,
                                           const QString& colorText, const QColor& color) {
    const QString zoom = QString::number(zoomPercent) + QLatin1Char('%');
    labelZoom->setText(zoom);
    labelSize->setText(size);
    // Without a size the caption has the box to itself, in its middle.
    labelSize->setVisible(!size.isEmpty());
    labelSizeDescription->setText(caption);
    labelColor->setText(colorText);
    // The box shows the colour; its text stays readable on light and dark colours alike.
    // Chosen by contrast, not by lightness: yellow or cyan are as light as grey by lightness,
    // yet white on them cannot be read.
    const QColor rgb = color.toRgb();
    // Compares the WCAG contrast of black text, (y + 0.05) / 0.05, with that of white, 1.05 / (y +
    // 0.05). A luminance of 0.5 gives 11 against about 1.9, so black; 0.1 gives 3 against 7, so
    // white. The two meet near 0.18, and a tie goes to black.
    const double y = Contrast::wcagLuminance(rgb.red(), rgb.green(), rgb.blue());
    const QColor text = (y + 0.05) / 0.05 >= 1.05 / (y + 0.05) ? Qt::black : Qt::white;
    // HexArgb keeps the colour's alpha in the background. The text colour is always opaque black
    // or white.
    const QString sheet = QStringLiteral("#boxColor { background: %1; border: 1px solid rgba(0, 0, 0, 36); "
                                         "border-radius: 4px; } #labelColor { color: %2; }")
                              .arg(color.name(QColor::HexArgb), text.name());
    // A new style sheet restyles the box and all in it; the bar is refreshed at every key and
    // pointer move, mostly with the colour it has.
    if (boxColor->styleSheet() != sheet) boxColor->setStyleSheet(sheet);
    boxColor->setProperty("fillColor", color);
    if (content && content->labelZoom) content->labelZoom->setText(zoom);
}

// The presets are set before the action is called, so they are in place for whatever it reports.
// An unset callback leaves the click without further effect, and a segment outside 0 to 2 is
// ignored.
void MainWindowController::scExportClick(int segment) {
    AppLogic& hub = AppLogic::shared();
    switch (segment) {
    case 0:
        preset("hide", "toolbar:copyImage");
        preset("copyImage", "toolbar");
        if (hub.copyImageHook) hub.copyImageHook(false, false);
        break;
    case 1:
        preset("hide", "toolbar:saveImage");
        preset("saveImage", "toolbar");
        if (hub.saveImageHook) hub.saveImageHook(false, false);
        break;
    case 2:
        preset("hide", "toolbar:pin");
        preset("pin", "toolbar");
        if (pinImage) pinImage();
        break;
    default:
        break;
    }
}

// The cases follow the order in which buildTitleBar() adds the segments. Those that change the
// picture or clear the selection here end with redrawNow(), so the result shows without waiting
// for another redraw.
void MainWindowController::scSelectionClick(int segment) {
    CropTool& crop = CropTool::shared();
    AppLogic& hub = AppLogic::shared();
    Telemetry& t = Telemetry::shared();
    switch (segment) {
    case 0:
        preset("adjust", "toolbar");
        crop.smartAdjust();
        break;
    case 1: {
        crop.expandSelection();
        // Read after the expansion, so the event carries the new size. The conversion to int drops
        // fractions: 120.7 is sent as 120.
        const Rect s = crop.selection;
        t.event(QStringLiteral("cutterMoveResize"), {{QStringLiteral("method"), QStringLiteral("toolbar")},
                                                     {QStringLiteral("width"), int(s.width)},
                                                     {QStringLiteral("height"), int(s.height)}});
        break;
    }
    case 2:
        preset("ocr", "toolbar");
        preset("hide", "toolbar:ocr");
        hub.recognizeText();
        break;
    case 3:
        hub.imprintSelectionSize();
        redrawNow();
        break;
    case 4:
        hub.eraseSelection();
        t.event(QStringLiteral("erase"), {{QStringLiteral("object"), QStringLiteral("ObjConceal")},
                                          {QStringLiteral("method"), QStringLiteral("toolbar:erase")}});
        redrawNow();
        break;
    case 5:
        t.event(QStringLiteral("resetCutter"), method("toolbar"));
        crop.resetSelection();
        hub.selectionStatusChanged(QStringLiteral("default"));
        redrawNow();
        break;
    default:
        break;
    }
}

void MainWindowController::clickBtnCrop() {
    preset("crop", "toolbar");
    AppLogic::shared().cropToSelection(false);
}

void MainWindowController::clickBtnUpdate() {
    if (suggestAutoupdate) suggestAutoupdate(QStringLiteral("toolbar"));
}

void MainWindowController::colorBoxClicked() {
    if (!content) return;
    // The info boxes' panels open where the backdrop panel is.
    content->hideBackdropPanel();
    content->ctrlHelperColor->show();
    // The list is set to the stored format each time the panel opens, so it does not depend on
    // what was chosen there before.
    content->ddlColorFormat->setCurrentIndex(colorFormatRowIndex(Settings::shared().colorFormat()));
    Telemetry::shared().event(QStringLiteral("helperColor"), method("toolbar"));
}

void MainWindowController::sizeBoxClicked() {
    if (!content) return;
    content->hideBackdropPanel();
    content->ctrlHelperPixels->show();
    Telemetry::shared().event(QStringLiteral("helperPixels"), method("toolbar"));
    // The switch stands for points while the setting stands for pixels, hence the negation: real
    // pixels on means unchecked.
    content->swPixelsPoints->setChecked(!Settings::shared().realPixels());
    content->fillResizeFields();
}

void MainWindowController::zoomBoxClicked() {
    if (!content) return;
    content->hideBackdropPanel();
    content->ctrlHelperZoom->show();
    Telemetry::shared().event(QStringLiteral("helperZoom"), method("toolbar"));
}

// The common path for key presses from keyPressEvent() and eventFilter(). Keys that have no
// counterpart in the canvas's key type are dropped here. The others go to the logo's game while it
// is on, otherwise to the canvas handlers.
void MainWindowController::routeKeyDown(QKeyEvent* event) {
    const auto e = keyEvtFromQt(*event);
    if (!e) return;
    // While the logo's game runs it takes the keys.
    if (imgToolbarLogo && imgToolbarLogo->isOn) {
        imgToolbarLogo->handleKey(e->keyCode, 0, event->text());
        return;
    }
    Handlers::shared().keyDown(*e);
}

void MainWindowController::updateViewport() {
    if (!imgToolbarLogo) return;
    // Below logoMinWidth the logo gives up its place in the row to the other controls; at exactly
    // that width it still shows.
    if (width() < logoMinWidth)
        Animator::hideNow(imgToolbarLogo);
    else
        Animator::animatedShow(imgToolbarLogo, false, 0);
}

void MainWindowController::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    updateViewport();
}

void MainWindowController::keyPressEvent(QKeyEvent* event) {
    routeKeyDown(event);
    // Accepted even if the key meant nothing, so Qt does not offer it to a parent.
    event->accept();
}

void MainWindowController::keyReleaseEvent(QKeyEvent* event) {
    // Unlike presses, releases reach the canvas handlers even while the game is on.
    if (const auto e = keyEvtFromQt(*event)) Handlers::shared().keyUp(*e);
    event->accept();
}

// Installed on the application, this sees events of all its widgets before they do, hence the
// repeated checks that the target belongs to this window. Returning true ends delivery, so a key
// handled here does not come back through keyPressEvent().
bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    const bool gameOn = imgToolbarLogo && imgToolbarLogo->isOn;
    if (event->type() == QEvent::ShortcutOverride && gameOn) {
        // Taken as a plain key press below, so no menu shortcut fires under the game.
        auto* target = qobject_cast<QWidget*>(watched);
        if (target && target->window() == this && !QApplication::activeModalWidget()) {
            // An accepted ShortcutOverride makes Qt send the key as an ordinary KeyPress, which
            // the next block gives to the game.
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key events also pass through here on their way to the QWindow. That is not a QWidget, so
        // the cast gives null and the key is handled once, at the widget.
        auto* target = qobject_cast<QWidget*>(watched);
        // While the logo's game runs every key of the window goes to it, whichever control
        // has the focus (the canvas would take the arrows and the tool letters).
        if (gameOn && target && target->window() == this && !QApplication::activeModalWidget()) {
            routeKeyDown(key);
            return true;
        }
        const bool escOrTab = key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab;
        // Qt would use Tab to move the focus, and a focused control could keep Escape. With a
        // modal dialog open both are left alone, so the dialog can use them.
        if (escOrTab && target && target->window() == this && isActiveWindow() &&
            !QApplication::activeModalWidget()) {
            routeKeyDown(key);
            return true;
        }
    }
    // The box's own filter and the application's both lead here. The application's runs first, and
    // returning true stops the event, so one release runs the action once. A release over a label
    // inside the box arrives when the label passes it up to its parent.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (const auto& [box, clicked] : boxClicks)
            if (watched == box) {
                clicked();
                return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    // Quitting closes every window; only the user's close hides the editor instead.
    if (!event->spontaneous()) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window alive. The owner's onCloseRequest then decides what
    // happens, and without one the window just hides.
    event->ignore();
    Telemetry::shared().setPreset(QStringLiteral("hide"), method("close"));
    if (onCloseRequest)
        onCloseRequest();
    else
        hide();
}

} // namespace glimra
