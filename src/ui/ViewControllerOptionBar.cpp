// The tool option bar: the style options of the selected object or of the armed tool, sent
// to the object as property texts.
#include "ui/ViewController.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "canvas/CtrlHelper.h"
#include "canvas/EditorLayers.h"
#include "core/ColorFormats.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/ColorPicker.h"
#include "ui/CtrlColorButton.h"
#include "ui/CtrlToolbar.h"
#include "ui/CtrlTooltippedSegments.h"
#include "ui/MainWindowController.h"
#include "ui/cellSliderSize.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QToolButton>

namespace glimra {

// In this list and those below, a code's position is the number of its segment, so the order must
// match the labels given in buildOptionBar(). For fillCodes, index 1 is "40" and its label is
// "Tinted". The first code also serves as the fallback in showSegValue().
const QStringList ViewController::lineCodes{QStringLiteral("line"), QStringLiteral("dash")};
const QStringList ViewController::arrowCodes{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
const QStringList ViewController::concealCodes{QStringLiteral("pixelate"), QStringLiteral("pixelate-text"),
                                               QStringLiteral("erase"), QStringLiteral("erase-text")};
const QStringList ViewController::rulerCodes{QStringLiteral("px"), QStringLiteral("pt")};
const QStringList ViewController::fillCodes{QStringLiteral("0"), QStringLiteral("40"), QStringLiteral("100")};
const QStringList ViewController::shapeCodes{QStringLiteral("rect"), QStringLiteral("oval")};
const QStringList ViewController::correctionCodes{QStringLiteral("x"), QStringLiteral("s"),
                                                  QStringLiteral("c")};

namespace {

// Gives nothing both when no object is active and when the active one lacks the property. Callers
// cannot tell the two apart and supply their own default.
std::optional<QString> activeValue(const QString& key) {
    ProtoObject* o = ObjectHandlers::shared().activeObj();
    return o ? o->getProperty(key) : std::nullopt;
}

// Called straight after a property change, so that the canvas shows it now instead of at some
// later redraw.
void flushRedraw() {
    EditorLayers::shared().flushPendingRedraw();
}

// The caller still has to add the button to the row. Without a focus policy, a click does not take
// the keyboard away from the canvas.
QToolButton* barButton(QWidget* parent, const char* name, const QString& text, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// Creates every control once, in the order they appear, and hides those that belong to particular
// object types. From then on updateEditorPanel() shows and hides them; nothing is rebuilt when the
// selection changes.
void ViewController::buildOptionBar() {
    svEditor = new CtrlHelper(container);
    svEditor->setObjectName(QStringLiteral("svEditor"));
    svEditor->transient = false;
    svEditor->cornerRadius = 4.0;
    auto* row = new QHBoxLayout(svEditor);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    // The connection keeps a pointer to the code list, not a copy, so the list must outlive the
    // bar. The static lists of the class do; a local one would not.
    auto segments = [&](const char* name, std::initializer_list<const char*> labels, const QString& key,
                        const QStringList* codes) {
        auto* s = new CtrlTooltippedSegments(CtrlTooltippedSegments::Tracking::selectOne, svEditor);
        s->setObjectName(QLatin1String(name));
        for (const char* l : labels)
            s->addSegment(QString::fromUtf8(l));
        connect(s, &CtrlTooltippedSegments::clicked, this, [this, s, key, codes](int) {
            // The signal's segment number is ignored: setSegValue() asks the control itself, which
            // therefore has to hold the new selection before it emits clicked.
            setSegValue(s, key, *codes);
            // The arrow type decides whether the style button is enabled, so the bar is refreshed
            // as for a selected arrow.
            if (key == QLatin1String("arrowType")) updateEditorPanel(QStringLiteral("ObjArrow"));
        });
        row->addWidget(s);
        return s;
    };
    sliderSize = new cellSliderSize(svEditor);
    sliderSize->setFixedWidth(90);
    connect(sliderSize, &QSlider::valueChanged, this, [this] {
        if (!sliderSize->signalsBlocked()) editorSetSize();
    });
    row->addWidget(sliderSize);
    scLineType = segments("scLineType", {"Line", "Dots"}, QStringLiteral("lineType"), &lineCodes);
    scArrowType = segments("scArrowType", {"Straight", "Curved", "Curved back"}, QStringLiteral("arrowType"),
                           &arrowCodes);
    btnArrowStyle = barButton(svEditor, "btnArrowStyle", QString(), QStringLiteral("Next style"));
    btnArrowStyle->setIcon(CtrlToolbar::iconNamed(QStringLiteral("20-arrowstyle")));
    connect(btnArrowStyle, &QToolButton::clicked, this, [this] { editorChangeArrowStyle(); });
    row->addWidget(btnArrowStyle);
    scConcealType = segments("scConcealType", {"Pixelate", "Pixelate text", "Erase", "Erase text"},
                             QStringLiteral("concealType"), &concealCodes);
    btnColor = new CtrlColorButton(svEditor);
    btnColor->setObjectName(QStringLiteral("btnColor"));
    btnColor->setFixedSize(22, 22);
    connect(btnColor, &QAbstractButton::clicked, this, [this] {
        // The clicked signal carries no modifiers, so they are read here, while the click is being
        // handled. Alt or Ctrl asks for the direct way of picking.
        const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
        editorPickColor(m.testFlag(Qt::AltModifier) || m.testFlag(Qt::ControlModifier));
    });
    row->addWidget(btnColor);
    scRulerPixels = segments("scRulerPixels", {"px", "pt"}, QStringLiteral("rulerPixels"), &rulerCodes);
    btnTransparency = barButton(svEditor, "btnTransparency", QStringLiteral("Transparent"),
                                QStringLiteral("See the screenshot through the image"));
    btnTransparency->setCheckable(true);
    connect(btnTransparency, &QToolButton::clicked, this, [this] { editorSetTransparency(); });
    row->addWidget(btnTransparency);
    btnGIF =
        barButton(svEditor, "btnGIF", QStringLiteral("GIF"), QStringLiteral("Save a before and after GIF"));
    connect(btnGIF, &QToolButton::clicked, this, [this] { editorGIF(); });
    row->addWidget(btnGIF);
    scFill = segments("scFill", {"Outline", "Tinted", "Filled"}, QStringLiteral("fill"), &fillCodes);
    scShape = segments("scShape", {"Rectangle", "Oval"}, QStringLiteral("shape"), &shapeCodes);
    scShapeCorrection = segments("scShapeCorrection", {"As drawn", "Smooth", "Shapes"},
                                 QStringLiteral("correction"), &correctionCodes);
    QToolButton* done =
        barButton(svEditor, "btnUnselect", QStringLiteral("Done"), QStringLiteral("Deselect"));
    connect(done, &QToolButton::clicked, this, [this] { editorUnselect(); });
    row->addWidget(done);
    for (auto* s :
         {scLineType, scArrowType, scConcealType, scRulerPixels, scFill, scShape, scShapeCorrection})
        s->hide();
    for (QWidget* w : {static_cast<QWidget*>(btnArrowStyle), static_cast<QWidget*>(btnTransparency),
                       static_cast<QWidget*>(btnGIF)})
        w->hide();
}

// Shows the object's current value without writing anything back. A fill of "40" selects segment
// 1; with no active object the first code stands in and segment 0 is selected. A code that is not
// in the list also shows as segment 0, while the object keeps its own value.
void ViewController::showSegValue(CtrlTooltippedSegments* control, const QString& key,
                                  const QStringList& codes) {
    control->show();
    const QString value = activeValue(key).value_or(codes.value(0));
    const int index = codes.indexOf(value);
    control->setSelectedSegment(index < 0 ? 0 : index);
}

// The way back from showSegValue(): turns the selected segment into its code and sends that to the
// active object. With no selection (-1), or with more segments than codes, it reports the mismatch
// and leaves the object alone.
void ViewController::setSegValue(CtrlTooltippedSegments* control, const QString& key,
                                 const QStringList& codes) {
    const int i = control->selectedSegment();
    if (i < 0 || i >= codes.size()) {
        Telemetry::shared().oops(QStringLiteral("setSegValue(view:key:codes:)"),
                                 QStringLiteral("codes[] doesn't have element #") + QString::number(i));
        return;
    }
    ObjectHandlers::shared().setActiveProperty(key, codes[i]);
    flushRedraw();
}

// Matches words inside the type name, case-sensitively, and each block both shows and hides its
// own controls, so nothing remains from the previous type. "ObjArrow" shows the arrow types, the
// style button, the colour and the size, and hides the rest.
void ViewController::updateEditorPanel(const QString& name) {
    auto has = [&](const char* word) { return name.contains(QLatin1String(word)); };
    const bool hasActive = ObjectHandlers::shared().activeObj() != nullptr;
    if (has("Line"))
        showSegValue(scLineType, QStringLiteral("lineType"), lineCodes);
    else
        scLineType->hide();
    if (has("Arrow")) {
        showSegValue(scArrowType, QStringLiteral("arrowType"), arrowCodes);
        // The style button works just for an active arrow whose type is "0", the straight one.
        // With no object the segments still show "Straight" by default, but the button stays
        // disabled.
        const bool outlines = hasActive && activeValue(QStringLiteral("arrowType")) == QStringLiteral("0");
        btnArrowStyle->show();
        btnArrowStyle->setEnabled(outlines);
    } else {
        scArrowType->hide();
        btnArrowStyle->hide();
    }
    // Must come after the arrow block, whose else branch hides the button that a counter needs.
    if (has("Counter")) {
        btnArrowStyle->show();
        btnArrowStyle->setEnabled(true);
    }
    if (has("Conceal")) {
        showSegValue(scConcealType, QStringLiteral("concealType"), concealCodes);
        // Concealing has no colour to choose. For the other types the button shows the object's
        // colour, or black when it has none.
        btnColor->hide();
    } else {
        scConcealType->hide();
        btnColor->show();
        btnColor->backgroundColor =
            colorFromHex(activeValue(QStringLiteral("color")).value_or(QStringLiteral("#000000")), 1.0);
        btnColor->repaint();
    }
    if (has("Ruler")) {
        sliderSize->hide();
        showSegValue(scRulerPixels, QStringLiteral("rulerPixels"), rulerCodes);
    } else {
        scRulerPixels->hide();
        sliderSize->show();
        bool ok = false;
        const int size = activeValue(QStringLiteral("size")).value_or(QStringLiteral("0")).toInt(&ok);
        // Without the blocker, setValue() would run editorSetSize() and write to the object merely
        // because it was being displayed. The slider also limits values to its range, so a size
        // outside it would be overwritten with the limit.
        const QSignalBlocker quiet(sliderSize);
        sliderSize->setValue(ok ? size : 0);
        sliderSize->update();
    }
    if (has("Image")) {
        btnTransparency->show();
        btnGIF->show();
        // A missing property counts as unchecked. setChecked() does not emit clicked, so this does
        // not call editorSetTransparency().
        btnTransparency->setChecked(activeValue(QStringLiteral("transparency")) == QStringLiteral("true"));
    } else {
        btnTransparency->hide();
        btnGIF->hide();
    }
    if (has("Rectangle") || has("Oval"))
        showSegValue(scFill, QStringLiteral("fill"), fillCodes);
    else
        scFill->hide();
    if (has("Spotlight"))
        showSegValue(scShape, QStringLiteral("shape"), shapeCodes);
    else
        scShape->hide();
    if (has("Freehand"))
        showSegValue(scShapeCorrection, QStringLiteral("correction"), correctionCodes);
    else
        scShapeCorrection->hide();
    // Has to come last: the bar's width depends on which controls are now shown, and the bar is
    // aligned by its right edge.
    placePanels();
}

// Starts one delayed mute of the bar. While muteTimer is set, further calls return at once, so
// repeated calls neither stack up timers nor push the running one back.
void ViewController::muteEditorPanel() {
    if (!svEditor || svEditor->muteTimer) return;
    auto* timer = new QTimer(svEditor);
    timer->setSingleShot(true);
    QPointer<CtrlHelper> bar = svEditor;
    connect(timer, &QTimer::timeout, svEditor, [bar] {
        if (bar) bar->mute(bar->muteTimer);
    });
    // Stored before the timer starts, as the callback hands this very member to mute().
    svEditor->muteTimer = timer;
    timer->start(muteDelayMs);
}

// The object is released before the crop tool is chosen, and the canvas is drawn once both are
// done. The flag is cleared after the redraw, so that no request is left pending.
void ViewController::editorUnselect() {
    ObjectHandlers::shared().deactivate();
    AppLogic::shared().selectCropTool();
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().redraw(false);
    EditorLayers::shared().pendingRedraw = 0;
}

// Sizes travel as decimal text, which updateEditorPanel() turns back into a number for the slider.
void ViewController::editorSetSize() {
    ObjectHandlers::shared().setActiveProperty(QStringLiteral("size"), QString::number(sliderSize->value()));
    flushRedraw();
}

// Names no particular style: the request goes the same way as an ordinary property, so the bar
// needs no knowledge of which styles exist.
void ViewController::editorChangeArrowStyle() {
    ObjectHandlers::shared().setActiveProperty(QStringLiteral("changeStyle"), QString());
    flushRedraw();
}

// A checkable button has already toggled when it emits clicked, so isChecked() is the new state.
// The text must stay "true", since updateEditorPanel() compares with it.
void ViewController::editorSetTransparency() {
    ObjectHandlers::shared().setActiveProperty(QStringLiteral("transparency"), btnTransparency->isChecked()
                                                                                   ? QStringLiteral("true")
                                                                                   : QStringLiteral("false"));
    flushRedraw();
}

// A command sent as a property, like the style change, but with no redraw flushed after it.
void ViewController::editorGIF() {
    ObjectHandlers::shared().setActiveProperty(QStringLiteral("saveGIF"), QString());
}

// The picker is made on first use and then kept. Palette and consumer are passed on every opening,
// because another kind of object may be active by then.
void ViewController::editorPickColor(bool direct) {
    if (!colorPicker) {
        colorPicker = std::make_unique<ColorPicker>();
        colorPicker->editorWindow = [this]() -> QWidget* { return &window; };
    }
    ObjectHandlers& objects = ObjectHandlers::shared();
    const QString consumer = objects.getActiveType();
    colorPicker->setColors(objects.getPalette(), consumer);
    // The callback captures nothing and asks for the active type when a colour arrives, so the
    // test below goes by what is active at that moment, not when the picker opened.
    colorPicker->show(btnColor, consumer, direct, [](const QColor& color) {
        ObjectHandlers& o = ObjectHandlers::shared();
        const QString hex = hexString(color);
        // Highlighter colours are applied but not remembered, so they do not become the default
        // colour.
        if (!o.getActiveType().contains(QLatin1String("Highlighter")))
            Settings::shared().setDefaultColor(hex);
        o.setActiveProperty(QStringLiteral("color"), hex);
    });
}

} // namespace glimra
