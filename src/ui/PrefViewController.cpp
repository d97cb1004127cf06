/*
 * Builds a preferences pane and keeps its controls in step with Settings, which holds the real
 * state. syncControls carries values from the settings to the controls when the pane is built or
 * shown, or when one choice affects other controls; small handlers carry the user's choices back.
 * The handlers mostly hang on signals that only user action sends, such as clicked and activated,
 * so a sync does not write to the settings again. The after-capture handlers also keep at least
 * one of show, copy and save switched on.
 */
#include "ui/PrefViewController.h"

#include "ui/PrefWindowController.h"

#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "app/StatusMenu.h"
#include "backdrop/CtrlRadioImage.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace glimra {

namespace {

const QString helpSaveFormatText = QStringLiteral(
    "Automatic mode optimizes size and quality based on the image content. If the screenshot has gradients, "
    "noise or photographs, it'll be saved as Jpeg. If the screenshot contains text and flat colors, it will "
    "be "
    "saved as PNG.");
const QString helpWindowBGText = QStringLiteral(
    "Setting applies to the shadow of the window captured via Active Window Capture or Any Window "
    "Capture. It does not affect Area Capture or Fullscreen screenshots.");

// Painted on the solid swatch when the stored colour can't be parsed. It is for display only and
// is not written to the settings.
const QColor fallbackSolid = QColor::fromRgbF(0.96f, 0.28f, 0.14f, 1.0f);

// A little window as the swatch shows it: title bar, body, and a soft shadow when the capture
// keeps one.
QIcon windowPicture(bool shadow, bool checker) {
    // Holds 80 by 56 real pixels. The ratio of 2 lets the code below draw in units of 40 by 28,
    // the icon size set in swatch, and keeps the picture sharp on HiDPI screens.
    QPixmap pixmap(QSize(40, 28) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (checker) {
        // Squares of 4 units in a chessboard pattern, to suggest transparency: the one at (0, 0)
        // is filled, the one at (4, 0) is left clear, and the one at (4, 4) is filled again.
        for (int y = 0; y < 28; y += 4)
            for (int x = 0; x < 40; x += 4)
                if (((x + y) / 4) % 2 == 0) p.fillRect(QRectF(x, y, 4, 4), QColor(0, 0, 0, 28));
    }
    // With a shadow the window is smaller, which leaves room around it; without one it nearly
    // fills the picture.
    const QRectF win = shadow ? QRectF(8, 6, 24, 16) : QRectF(3, 2, 34, 24);
    if (shadow) {
        // Three faint layers, the largest first, overlap and so grow darker towards the window.
        // Each is widened by i and moved down by 2: at i = 3 the window from (8, 6) to (32, 22)
        // gives a layer from (5, 5) to (35, 27), still inside the 28 units of height.
        for (int i = 3; i > 0; --i) {
            QPainterPath blur;
            blur.addRoundedRect(win.adjusted(-i, -i + 2, i, i + 2), 3 + i, 3 + i);
            p.fillPath(blur, QColor(0, 0, 0, 22));
        }
    }
    QPainterPath body;
    body.addRoundedRect(win, 3, 3);
    p.fillPath(body, QColor(0xF4, 0xF4, 0xF2));
    // The strip starts 3 units down, where the rounded corners of radius 3 end, so its square ends
    // don't stick out of the body.
    p.fillRect(QRectF(win.left(), win.top() + 3, win.width(), 3), QColor(0xD8, 0xD8, 0xD6));
    p.setPen(QPen(QColor(0, 0, 0, 60), 0.6));
    p.drawPath(body);
    return QIcon(pixmap);
}

// The tag is what riWinBackground later turns into a setting, so it must match the position in
// that method's list, counted from 1.
CtrlRadioImage* swatch(QWidget* parent, int tag, const QString& name, const QString& tip) {
    auto* ri = new CtrlRadioImage(parent);
    ri->tag = tag;
    ri->setObjectName(name);
    ri->setToolTip(tip);
    ri->setFixedSize(56, 40);
    ri->setIconSize(QSize(40, 28));
    return ri;
}

} // namespace

// Lays out the rows from top to bottom and connects each control to its handler. The handlers take
// the sender as an argument, which is why the connections are small lambdas.
PrefViewController::PrefViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrefViewController"));
    QGridLayout* grid = PrefWindowController::paneGrid(this, 8);
    // A heading is placed at the current row and the control beside it then advances the count, so
    // the heading has to be added first.
    int row = 0;

    // Window capture background.
    grid->addWidget(PrefWindowController::heading(QStringLiteral("Window background:"), this), row, 0,
                    Qt::AlignRight | Qt::AlignTop);
    auto* swatches = new QWidget(this);
    auto* swatchRow = new QHBoxLayout(swatches);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    riWallpaper = swatch(swatches, 1, QStringLiteral("riWallpaper"), QStringLiteral("Wallpaper"));
    riWallpaper->gradColors = {QColor(0x5B, 0x7F, 0xD6), QColor(0xE0, 0x8A, 0xB8)};
    riWallpaper->setIcon(windowPicture(true, false));
    riTransparent =
        swatch(swatches, 2, QStringLiteral("riTransparent"), QStringLiteral("Transparent, with shadow"));
    riTransparent->setIcon(windowPicture(true, true));
    riSolid = swatch(swatches, 3, QStringLiteral("riSolid"), QStringLiteral("Solid colour"));
    riSolid->setIcon(windowPicture(true, false));
    riTrimmed = swatch(swatches, 4, QStringLiteral("riTrimmed"), QStringLiteral("Trimmed, no shadow"));
    riTrimmed->setIcon(windowPicture(false, true));
    // The lambda copies the plain pointer ri, not a reference to the loop variable, so each swatch
    // reports itself.
    for (CtrlRadioImage* ri : {riWallpaper.data(), riTransparent.data(), riSolid.data(), riTrimmed.data()}) {
        swatchRow->addWidget(ri);
        connect(ri, &QAbstractButton::clicked, this, [this, ri] { riWinBackground(ri); });
    }
    btnHelpWindowBG = PrefWindowController::helpButton(swatches, QStringLiteral("btnHelpWindowBG"));
    connect(btnHelpWindowBG, &QToolButton::clicked, this, [this] { helpWindowBG(btnHelpWindowBG); });
    swatchRow->addWidget(btnHelpWindowBG);
    swatchRow->addStretch(1);
    grid->addWidget(swatches, row++, 1);

    // The colour field and the hint share this row. syncControls shows one of them at a time: the
    // field for a solid background, the hint for the others.
    auto* colorRow = new QWidget(this);
    auto* colorLayout = new QHBoxLayout(colorRow);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    tfSolidColor = new QLineEdit(colorRow);
    tfSolidColor->setObjectName(QStringLiteral("tfSolidColor"));
    tfSolidColor->setFixedWidth(90);
    tfSolidColor->setPlaceholderText(QStringLiteral("#404448"));
    // Sent on Return and when the field loses focus, but not by setText, so syncControls can fill
    // the field without starting the handler.
    connect(tfSolidColor, &QLineEdit::editingFinished, this, [this] { updateSolidColor(tfSolidColor); });
    labelSolidColor =
        new QLabel(QStringLiteral("Wallpaper, transparent with shadow, solid colour, or trimmed."), colorRow);
    labelSolidColor->setObjectName(QStringLiteral("labelSolidColor"));
    labelSolidColor->setEnabled(false);
    colorLayout->addWidget(tfSolidColor);
    colorLayout->addWidget(labelSolidColor);
    colorLayout->addStretch(1);
    grid->addWidget(colorRow, row++, 1);

    // Saving.
    grid->addWidget(PrefWindowController::heading(QStringLiteral("Save format:"), this), row, 0,
                    Qt::AlignRight);
    auto* formats = new QWidget(this);
    auto* formatRow = new QHBoxLayout(formats);
    formatRow->setContentsMargins(0, 0, 0, 0);
    rbSaveFormatAuto = new QRadioButton(QStringLiteral("Automatic (PNG or JPEG)"), formats);
    rbSaveFormatAuto->setObjectName(QStringLiteral("rbSaveFormatAuto"));
    rbSaveFormatPNG = new QRadioButton(QStringLiteral("Always PNG"), formats);
    rbSaveFormatPNG->setObjectName(QStringLiteral("rbSaveFormatPNG"));
    // The group makes the two radios exclusive and gives syncControls a way to lift that rule for
    // a moment.
    formatGroup = new QButtonGroup(this);
    formatGroup->addButton(rbSaveFormatAuto);
    formatGroup->addButton(rbSaveFormatPNG);
    connect(rbSaveFormatAuto, &QRadioButton::clicked, this, [this] { changeSaveFormat(rbSaveFormatAuto); });
    connect(rbSaveFormatPNG, &QRadioButton::clicked, this, [this] { changeSaveFormat(rbSaveFormatPNG); });
    btnHelpSaveFormat = PrefWindowController::helpButton(formats, QStringLiteral("btnHelpSaveFormat"));
    connect(btnHelpSaveFormat, &QToolButton::clicked, this, [this] { helpSaveFormat(btnHelpSaveFormat); });
    formatRow->addWidget(rbSaveFormatAuto);
    formatRow->addWidget(rbSaveFormatPNG);
    formatRow->addWidget(btnHelpSaveFormat);
    formatRow->addStretch(1);
    grid->addWidget(formats, row++, 1);
    cbDownscale = new QCheckBox(QStringLiteral("Save HiDPI screenshots at half size"), this);
    cbDownscale->setObjectName(QStringLiteral("cbDownscale"));
    connect(cbDownscale, &QCheckBox::clicked, this, [this] { changeDownscale(cbDownscale); });
    grid->addWidget(cbDownscale, row++, 1);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Screenshot folder:"), this), row, 0,
                    Qt::AlignRight);
    btnSaveFolder = new QPushButton(QStringLiteral("Choose Folder…"), this);
    btnSaveFolder->setObjectName(QStringLiteral("btnSaveFolder"));
    // In a dialog, Return typed in a line edit can press an auto-default button; switching that
    // off keeps Return from opening the folder chooser.
    btnSaveFolder->setAutoDefault(false);
    connect(btnSaveFolder, &QPushButton::clicked, this, [this] { clickSaveFolder(btnSaveFolder); });
    grid->addWidget(btnSaveFolder, row++, 1, Qt::AlignLeft);

    // Scrolling capture.
    grid->addWidget(PrefWindowController::heading(QStringLiteral("Scrolling capture:"), this), row, 0,
                    Qt::AlignRight);
    auto* scrolling = new QWidget(this);
    auto* scrollRow = new QHBoxLayout(scrolling);
    scrollRow->setContentsMargins(0, 0, 0, 0);
    scrollRow->addWidget(new QLabel(QStringLiteral("Up to"), scrolling));
    tfScrollingMax = new QLineEdit(scrolling);
    tfScrollingMax->setObjectName(QStringLiteral("tfScrollingMax"));
    tfScrollingMax->setFixedWidth(80);
    connect(tfScrollingMax, &QLineEdit::editingFinished, this,
            [this] { updateScrollingMax(tfScrollingMax); });
    scrollRow->addWidget(tfScrollingMax);
    scrollRow->addWidget(new QLabel(QStringLiteral("px high, speed: slow"), scrolling));
    slScrollingSpeed = new QSlider(Qt::Horizontal, scrolling);
    slScrollingSpeed->setObjectName(QStringLiteral("slScrollingSpeed"));
    // Four whole steps, 0 to 3, stored as they are. A stored speed outside this range is shown at
    // the nearest end.
    slScrollingSpeed->setRange(0, 3);
    slScrollingSpeed->setPageStep(1);
    slScrollingSpeed->setTickPosition(QSlider::TicksBelow);
    slScrollingSpeed->setTickInterval(1);
    slScrollingSpeed->setFixedWidth(110);
    slScrollingSpeed->setTracking(false); // one setting change per move, not one per step dragged over
    connect(slScrollingSpeed, &QSlider::valueChanged, this, [this] {
        // Only the user's moves: syncControls sets the slider with its signals blocked.
        updateScrollingSpeed(slScrollingSpeed);
    });
    scrollRow->addWidget(slScrollingSpeed);
    scrollRow->addWidget(new QLabel(QStringLiteral("fast"), scrolling));
    scrollRow->addStretch(1);
    grid->addWidget(scrolling, row++, 1);

    // After a capture.
    grid->addWidget(PrefWindowController::heading(QStringLiteral("After capture:"), this), row, 0,
                    Qt::AlignRight | Qt::AlignTop);
    auto* after = new QWidget(this);
    auto* afterColumn = new QVBoxLayout(after);
    afterColumn->setContentsMargins(0, 0, 0, 0);
    cbAfterGrabShow = new QCheckBox(QStringLiteral("Show the screenshot:"), after);
    cbAfterGrabShow->setObjectName(QStringLiteral("cbAfterGrabShow"));
    connect(cbAfterGrabShow, &QCheckBox::clicked, this, [this] { updateAfterGrabShow(cbAfterGrabShow); });
    afterColumn->addWidget(cbAfterGrabShow);
    auto* area = new QWidget(after);
    auto* areaColumn = new QGridLayout(area);
    areaColumn->setContentsMargins(24, 0, 0, 0);
    rbAreaEditor = new QRadioButton(QStringLiteral("Open area captures in the editor"), area);
    rbAreaEditor->setObjectName(QStringLiteral("rbAreaEditor"));
    rbAreaPreview = new QRadioButton(QStringLiteral("Show area captures as a small preview"), area);
    rbAreaPreview->setObjectName(QStringLiteral("rbAreaPreview"));
    areaGroup = new QButtonGroup(this);
    areaGroup->addButton(rbAreaEditor);
    areaGroup->addButton(rbAreaPreview);
    connect(rbAreaEditor, &QRadioButton::clicked, this, [this] { changeAreaCropBehavior(rbAreaEditor); });
    connect(rbAreaPreview, &QRadioButton::clicked, this, [this] { changeAreaCropBehavior(rbAreaPreview); });
    ddlThumbnailClosing = new QComboBox(area);
    ddlThumbnailClosing->setObjectName(QStringLiteral("ddlThumbnailClosing"));
    // The order matters: selectThumbnailClosing and syncControls both take index 0 as "auto" and
    // index 1 as "manual".
    ddlThumbnailClosing->addItem(QStringLiteral("that closes by itself"));
    ddlThumbnailClosing->addItem(QStringLiteral("that stays until closed"));
    // activated is sent only for the user's choice, unlike currentIndexChanged, which
    // setCurrentIndex in syncControls would set off too.
    connect(ddlThumbnailClosing, &QComboBox::activated, this,
            [this] { selectThumbnailClosing(ddlThumbnailClosing); });
    areaColumn->addWidget(rbAreaEditor, 0, 0);
    areaColumn->addWidget(rbAreaPreview, 1, 0);
    areaColumn->addWidget(ddlThumbnailClosing, 1, 1);
    areaColumn->setColumnStretch(2, 1);
    afterColumn->addWidget(area);
    cbAfterGrabCopy = new QCheckBox(QStringLiteral("Copy to the clipboard"), after);
    cbAfterGrabCopy->setObjectName(QStringLiteral("cbAfterGrabCopy"));
    connect(cbAfterGrabCopy, &QCheckBox::clicked, this, [this] { updateAfterGrabCopy(cbAfterGrabCopy); });
    afterColumn->addWidget(cbAfterGrabCopy);
    cbAfterGrabSave = new QCheckBox(QStringLiteral("Save to the screenshot folder"), after);
    cbAfterGrabSave->setObjectName(QStringLiteral("cbAfterGrabSave"));
    connect(cbAfterGrabSave, &QCheckBox::clicked, this, [this] { updateAfterGrabSave(cbAfterGrabSave); });
    afterColumn->addWidget(cbAfterGrabSave);
    grid->addWidget(after, row++, 1);

    grid->addWidget(PrefWindowController::heading(QStringLiteral("Start:"), this), row, 0, Qt::AlignRight);
    cbLunchAtStartup = new QCheckBox(QStringLiteral("Start at login"), this);
    cbLunchAtStartup->setObjectName(QStringLiteral("cbLunchAtStartup"));
    connect(cbLunchAtStartup, &QCheckBox::clicked, this, [this] { updateLunchAtStartup(cbLunchAtStartup); });
    grid->addWidget(cbLunchAtStartup, row++, 1);
    // Here row is the first one after the last control. Giving it the stretch collects spare
    // height at the bottom and keeps the rows above together.
    grid->setRowStretch(row, 1);

    // Needs every control to exist, since it writes to nearly all of them without checking for
    // null.
    syncControls();
}

// Brings typed text to the form "#RRGGBB" in capitals, or returns nullopt when it is not six hex
// digits. For example " #f4a1b2 " becomes "#F4A1B2", while "#fff" is refused because short forms
// are not expanded.
std::optional<QString> PrefViewController::solidColorText(const QString& typed) {
    static const QRegularExpression hex(QStringLiteral("^[A-F0-9]{6}$"));
    QString text = typed;
    text.remove(QLatin1Char('#'));
    text = text.toUpper();
    // Trims spaces and tabs at both ends by moving two bounds. The "#" is already gone, so in "
    // F4A1B2 " start stops at 1 and end at 7, and mid takes the 6 characters between them. Text
    // made only of blanks ends with start equal to end and becomes empty.
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t')))
        ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
        --end;
    text = text.mid(start, end - start);
    if (!hex.match(text).hasMatch()) return std::nullopt;
    return QLatin1Char('#') + text;
}

// Overwrites whatever the controls show, including a colour typed but not accepted. It may be
// called from a handler because none of its changes starts another handler.
void PrefViewController::syncControls() {
    Settings& s = Settings::shared();
    const QString shadow = s.windowShadow();
    // A stored value that is none of these four words asks for no swatch to be checked.
    riWallpaper->setChecked(shadow == QLatin1String("wallpaper"));
    riTransparent->setChecked(shadow == QLatin1String("transparent"));
    riSolid->setChecked(shadow == QLatin1String("solid"));
    riTrimmed->setChecked(shadow == QLatin1String("trimmed"));

    const bool solid = riSolid->isChecked();
    tfSolidColor->setVisible(solid);
    labelSolidColor->setVisible(!solid);
    const QString solidColor = s.windowSolidColor();
    tfSolidColor->setText(solidColor);
    const auto parsed = solidColorText(solidColor);
    // The swatch gets its colour even when another background is chosen, so it previews what
    // picking it would give.
    riSolid->backgroundColor = parsed ? QColor(*parsed) : fallbackSolid;
    riSolid->repaint();

    const QString folder = s.defaultFolder();
    // Without a folder the button keeps its present text, at first "Choose Folder…".
    if (!folder.isEmpty()) btnSaveFolder->setText(folder);

    const QString format = s.saveFormat();
    formatGroup->setExclusive(false); // a format the pane does not offer shows neither radio
    rbSaveFormatPNG->setChecked(format == QLatin1String("PNG"));
    rbSaveFormatAuto->setChecked(format == QLatin1String("Auto"));
    // Exclusive again, so the next click on one radio clears the other.
    formatGroup->setExclusive(true);

    cbDownscale->setChecked(s.downscaleOnSave());
    tfScrollingMax->setText(QString::number(s.scrollingMax()));
    {
        // setValue would send valueChanged and write the setting back. The inner scope ends the
        // block right after the call.
        const QSignalBlocker block(slScrollingSpeed);
        slScrollingSpeed->setValue(s.scrollingSpeed());
    }
    // Read from the system's autostart state rather than from Settings, so a change made outside
    // the pane shows up here.
    cbLunchAtStartup->setChecked(Autostart::isEnabled());

    // A mode other than "preview" is shown as the editor choice, so one of the two radios is
    // always checked.
    const bool preview = s.areaCaptureMode() == QLatin1String("preview");
    rbAreaPreview->setChecked(preview);
    rbAreaEditor->setChecked(!preview);
    ddlThumbnailClosing->setEnabled(preview);
    ddlThumbnailClosing->setCurrentIndex(s.thumbnailClosing() == QLatin1String("auto") ? 0 : 1);

    const bool show = s.afterGrabShow();
    cbAfterGrabShow->setChecked(show);
    // The area choice means nothing when captures are not shown, so both radios are greyed but
    // keep their selection.
    rbAreaEditor->setEnabled(show);
    rbAreaPreview->setEnabled(show);
    cbAfterGrabCopy->setChecked(s.afterGrabCopy());
    cbAfterGrabSave->setChecked(s.afterGrabSave());
}

// Turns the swatch's tag into the stored word: tag 3 picks values[2], "solid", and the sync then
// brings up the colour field. A sender of another type counts as tag 0, which changes no setting,
// and the sync puts the checked swatch back in line.
void PrefViewController::riWinBackground(QAbstractButton* sender) {
    const auto* ri = qobject_cast<CtrlRadioImage*>(sender);
    const int tag = ri ? ri->tag : 0;
    static const char* const values[] = {"wallpaper", "transparent", "solid", "trimmed"};
    if (tag >= 1 && tag <= 4) Settings::shared().setWindowShadow(QLatin1String(values[tag - 1]));
    syncControls();
}

// Stores only a colour that parses and puts its tidy form into the field, so "f4a1b2" turns into
// "#F4A1B2". The sync afterwards repaints the swatch.
void PrefViewController::updateSolidColor(QWidget*) {
    const auto color = solidColorText(tfSolidColor->text());
    if (!color) return; // kept as typed until the next refresh
    Settings::shared().setWindowSolidColor(*color);
    tfSolidColor->setText(*color);
    syncControls();
}

// The HubOutput is a temporary that ends with this statement. The callback is moved into the call,
// so it must hold on its own to everything it needs.
void PrefViewController::selectDefaultFolder(std::function<void(const QString& folder)> whenReady) {
    HubOutput(AppLogic::shared()).selectDefaultFolder(std::move(whenReady));
}

void PrefViewController::clickSaveFolder(QWidget*) {
    // The pane may be gone by the time the callback runs; the QPointer is then null and the button
    // is not touched.
    QPointer<PrefViewController> self = this;
    selectDefaultFolder([self](const QString&) {
        // Reads the folder back from the settings instead of using the argument, so the button
        // shows what is really stored.
        if (self) self->btnSaveFolder->setText(Settings::shared().defaultFolder());
    });
}

void PrefViewController::changeSaveFormat(QWidget*) {
    // clicked arrives after the radio has changed, so one isChecked is enough to tell the two
    // choices apart.
    Settings::shared().setSaveFormat(rbSaveFormatAuto->isChecked() ? QStringLiteral("Auto")
                                                                   : QStringLiteral("PNG"));
}

void PrefViewController::changeDownscale(QWidget*) {
    Settings::shared().setDownscaleOnSave(cbDownscale->isChecked());
}

// Runs when editing finishes and again when the pane hides. The early return makes the second call
// harmless when the number is already stored.
void PrefViewController::updateScrollingMax(QWidget*) {
    const qint64 typed = Str::intFromDigits(tfScrollingMax->text());
    Settings& s = Settings::shared();
    if (typed == s.scrollingMax()) return;
    std::fprintf(stderr, "New Scroll Max %lld\n", static_cast<long long>(typed));
    // The limit is applied to the 64-bit number before it is narrowed to int. A value beyond
    // either bound becomes that bound, and the field is corrected to show it.
    const qint64 clamped = std::clamp<qint64>(typed, scrollingMaxLowest, scrollingMaxHighest);
    tfScrollingMax->setText(QString::number(clamped));
    // Read back from the field, so the number shown and the number stored are the same.
    s.setScrollingMax(tfScrollingMax->text().toInt());
}

void PrefViewController::updateScrollingSpeed(QWidget*) {
    Settings::shared().setScrollingSpeed(slScrollingSpeed->value());
}

void PrefViewController::updateLunchAtStartup(QWidget*) {
    // The box is read back from the autostart entry the next time the pane shows.
    StatusMenu::shared().launchAtStartup();
}

// Turning this off greys the two area choices. If copy and save are off as well, copying is
// switched on instead, and the sync ticks its box.
void PrefViewController::updateAfterGrabShow(QWidget*) {
    Settings& s = Settings::shared();
    s.setAfterGrabShow(cbAfterGrabShow->isChecked());
    rbAreaEditor->setEnabled(s.afterGrabShow());
    rbAreaPreview->setEnabled(s.afterGrabShow());
    // A capture must always go somewhere.
    if (!s.afterGrabShow() && !s.afterGrabCopy() && !s.afterGrabSave()) {
        s.setAfterGrabCopy(true);
        syncControls();
    }
}

// The counterpart of the rule in updateAfterGrabShow: with copy and save both off, showing is
// switched on, whether or not it was before. Unticking copy while save is on changes nothing else.
void PrefViewController::updateAfterGrabCopy(QWidget*) {
    Settings& s = Settings::shared();
    s.setAfterGrabCopy(cbAfterGrabCopy->isChecked());
    if (!s.afterGrabCopy() && !s.afterGrabSave()) {
        s.setAfterGrabShow(true);
        syncControls();
    }
}

void PrefViewController::updateAfterGrabSave(QWidget*) {
    Settings& s = Settings::shared();
    s.setAfterGrabSave(cbAfterGrabSave->isChecked());
    // Saving needs a folder, so the user is asked for one when none is set. The callback is empty
    // because nothing here waits for the answer.
    if (s.afterGrabSave() && !s.defaultFolderURL()) selectDefaultFolder({});
    // Same rule as for copying. The sync is needed because switching show on also changes its box
    // and enables the area choices.
    if (!s.afterGrabCopy() && !s.afterGrabSave()) {
        s.setAfterGrabShow(true);
        syncControls();
    }
}

void PrefViewController::changeAreaCropBehavior(QWidget*) {
    Settings& s = Settings::shared();
    s.setAreaCaptureMode(rbAreaPreview->isChecked() ? QStringLiteral("preview") : QStringLiteral("editor"));
    // How a preview closes matters only when there is one, so the list follows the mode just
    // stored.
    ddlThumbnailClosing->setEnabled(s.areaCaptureMode() == QLatin1String("preview"));
}

void PrefViewController::selectThumbnailClosing(QWidget*) {
    Settings::shared().setThumbnailClosing(
        ddlThumbnailClosing->currentIndex() == 0 ? QStringLiteral("auto") : QStringLiteral("manual"));
}

// Shared by the help buttons: shows the text at the button that was clicked and records which
// topic was opened, with tag as the event's "method" value.
void PrefViewController::showHelp(QWidget* sender, const QString& tag, const QString& text) {
    Notifier::shared().popover(sender, QString(), text);
    Telemetry::shared().event(QStringLiteral("inlinehelp"), {{QStringLiteral("method"), tag}});
}

void PrefViewController::helpSaveFormat(QWidget* sender) {
    showHelp(sender, QStringLiteral("SaveFormat"), helpSaveFormatText);
}

void PrefViewController::helpWindowBG(QWidget* sender) {
    showHelp(sender, QStringLiteral("WindowBG"), helpWindowBGText);
}

// Settings and autostart can change while the pane is hidden, so the controls are filled again at
// each show.
void PrefViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncControls();
}

// Only the scrolling maximum is saved here. It goes first, while the field still holds the typed
// text, since the next show fills the field from the settings.
void PrefViewController::hideEvent(QHideEvent* event) {
    // A maximum typed without Return is kept when the user moves on.
    updateScrollingMax(tfScrollingMax);
    QWidget::hideEvent(event);
}

} // namespace glimra
