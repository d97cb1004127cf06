/*
 * Runs the library window: toolbar, search field, image gallery, messages, indexing progress and
 * status line. ScreenLib supplies the records; reloadGallery and search turn them into items,
 * applyGallery hands these to the gallery, and updateVisibility picks which of the stacked areas
 * show from the loading, message and indexer states. attachLibrary connects the window to the
 * library's load events and starts the periodic rescans. While the window is shown, an application
 * event filter passes keys to handleKeyDown, which acts on the focused image through itemAction or
 * deleteSelected. Queries run on a global queue and post their results back to the main one.
 */
#include "library/LibViewController.h"

#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "app/StatusMenu.h"
#include "canvas/QtKeys.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "library/GalleryDelegate.h"
#include "library/GalleryItemView.h"
#include "library/GalleryView.h"
#include "library/IndexMachine.h"
#include "library/QuickLookWinController.h"
#include "library/ScreenLib.h"
#include "library/ThumbnailCache.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "ui/CtrlButtonHover.h"
#include "ui/CtrlToolbar.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace glimra {

namespace {

// The slot is a QPointer, so it turns null by itself when the attached controller is destroyed,
// and attached() then returns null instead of a dangling pointer.
QPointer<LibViewController>& attachedSlot() {
    static QPointer<LibViewController> slot;
    return slot;
}

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// An image under :/images/ wins over one of the same name under :/icons/. The second path is not
// checked, so a name found in neither gives an icon that draws nothing.
QIcon namedIcon(const QString& name) {
    const QString image = QStringLiteral(":/images/") + name + QStringLiteral(".svg");
    return QIcon(QFileInfo::exists(image) ? image
                                          : QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
}

// A true result also proves that the library and its index machine exist; progressAction relies on
// this and uses both without a test of its own.
bool indexerBusy() {
    ScreenLib* lib = ScreenLib::shared();
    return lib && lib->indexMachine &&
           (lib->indexMachine->indexInProgress || lib->indexMachine->scanInProgress);
}

// The title does double duty: it is the text of the tooltip and the key from which runToolbarItem
// finds the command. An empty hotkey means that the tooltip names no shortcut.
struct ToolbarItem {
    const char* title;
    const char* image;
    const char* hotkey;
};

// A changed title needs a matching change in runToolbarItem, which compares the lower-cased title
// without the word "capture". The blank at the end of the clipboard title does no harm there, as
// toolbarKey trims it.
constexpr ToolbarItem toolbarItems[] = {
    {"Show Glimra", "lib-tool-28-glimra", "reopen"},
    {"Capture Screen", "lib-tool-28-fullscreen", "fullscreen"},
    {"Area Capture", "lib-tool-28-area", "area"},
    {"Repeat Area Capture", "lib-tool-28-repeat", "repeatArea"},
    {"Window Capture", "lib-tool-28-window", "anyWindow"},
    {"Scrolling Capture", "lib-tool-28-scrolldown", "scrolling"},
    {"Scrolling Capture (Up)", "lib-tool-28-scrollup", ""},
    {"Text/QR Recognition", "lib-tool-28-ocr", "ocr"},
    {"Load From Clipboard ", "lib-tool-28-clipboard", ""},
};

const QString menuMethod = QStringLiteral("menu");

} // namespace

LibViewController* LibViewController::attached() {
    return attachedSlot().data();
}

// The order matters. buildViews makes the widgets that the gallery delegate and the toolbar set-up
// use, and attachLibrary comes last because a library that is already loaded runs its load-end
// handler at once, which fills the gallery and changes the status line.
LibViewController::LibViewController(QWidget* parent)
    : CtrlColoredPopoverView(parent), panelPreview(std::make_unique<QuickLookWinController>()) {
    setObjectName(QStringLiteral("libraryWindow"));
    tmTooltip = new QTimer(this);
    tmTooltip->setSingleShot(true);
    // Replacing one selection by another can pass through a moment with nothing selected. Quick
    // look is therefore hidden only after 40 ms without a selection; updateSelectionStatus stops
    // this timer at each call and starts it again when no row is selected.
    debounceUnselect = new QTimer(this);
    debounceUnselect->setSingleShot(true);
    debounceUnselect->setInterval(40);
    connect(debounceUnselect, &QTimer::timeout, this, [this] { panelPreview->hide(); });
    // itemAction makes the popover stay open while quick look has the focus, and this undoes it.
    // The window is activated only while visible, since quick look is also hidden as part of
    // closing the library.
    panelPreview->onHide = [this] {
        if (setPopoverTransient) setPopoverTransient(true);
        if (isVisible()) activateWindow();
    };
    buildViews();

    // viewDidLoad
    vProgressHolder->hide();
    gallery = std::make_unique<GalleryDelegate>(cvGallery);
    cellView = new GalleryItemView(*gallery, *this);
    cvGallery->setItemDelegate(cellView);
    gallery->onSelectionChanged = [this] { updateSelectionStatus(std::nullopt); };
    // The popover gets out of the way of the drop target once an image is dragged out.
    gallery->onDragOut = [this] {
        if (closePopover) closePopover();
        Telemetry::shared().eventRep(QStringLiteral("lib:dragout"));
    };
    // Thumbnails arrive later than the items that show them, so each arrival repaints the gallery.
    // With the viewport as the receiver, the connection ends when the viewport is destroyed.
    connect(&ThumbnailCache::shared(), &ThumbnailCache::ready, cvGallery->viewport(),
            qOverload<>(&QWidget::update));
    setupToolbar();
    updateSelectionStatus(QString());
    compactMenu = StatusMenu::shared().buildCompactMenu();
    if (ScreenLib::shared()) {
        attachLibrary();
    } else if (!Settings::shared().defaultFolderURL()) {
        // With neither a library nor a folder there is nothing to load; updateEmptyState then
        // shows the message that offers to pick a folder.
        updateSelectionStatus(std::nullopt);
        updateEmptyState();
    }
}

// The gallery view is a child widget and is destroyed after this body has run. Its item delegate
// was built on a reference to the gallery object, so it is taken off the view before that object
// goes. The key filter is removed too, in case the window is destroyed while still shown.
LibViewController::~LibViewController() {
    if (keyMonitor) qApp->removeEventFilter(this);
    if (cvGallery) cvGallery->setItemDelegate(nullptr);
    gallery.reset();
}

// Stacks all areas in one column and leaves it to updateVisibility to show the right ones. The
// gallery, the spinner and the message have the same stretch of 1, so whichever is visible fills
// the room between the search field and the status line.
void LibViewController::buildViews() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    boxToolbar = new QFrame(this);
    boxToolbar->setObjectName(QStringLiteral("boxToolbar"));
    boxToolbar->setAutoFillBackground(true);
    QPalette tp = boxToolbar->palette();
    tp.setColor(QPalette::Window, QColor::fromRgbF(0.16f, 0.16f, 0.17f));
    boxToolbar->setPalette(tp);
    auto* toolbarRow = new QHBoxLayout(boxToolbar);
    toolbarRow->setContentsMargins(8, 6, 8, 6);
    toolbarActions = new CtrlToolbar(boxToolbar);
    toolbarActions->setObjectName(QStringLiteral("toolbarActions"));
    toolbarRow->addWidget(toolbarActions);
    toolbarRow->addStretch();
    btnSettings = new QToolButton(boxToolbar);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSettings->setIcon(namedIcon(QStringLiteral("lib-tool-28-settings")));
    btnSettings->setIconSize(QSize(20, 20));
    btnSettings->setAutoRaise(true);
    btnSettings->setToolTip(QStringLiteral("Settings"));
    connect(btnSettings, &QToolButton::clicked, this, [this] { openSettings(); });
    toolbarRow->addWidget(btnSettings);
    btnToolbarMore = new CtrlButtonHover(boxToolbar);
    btnToolbarMore->setObjectName(QStringLiteral("btnToolbarMore"));
    btnToolbarMore->setFixedSize(28, 28);
    btnToolbarMore->normalImage =
        namedIcon(QStringLiteral("lib-tool-28-more")).pixmap(QSize(28, 28), devicePixelRatioF());
    btnToolbarMore->hoverImage =
        namedIcon(QStringLiteral("lib-tool-28-more-hl")).pixmap(QSize(28, 28), devicePixelRatioF());
    // Connected to the press, not the click, so the menu opens as soon as the mouse button goes
    // down.
    connect(btnToolbarMore, &QAbstractButton::pressed, this, [this] { clickMore(); });
    toolbarRow->addWidget(btnToolbarMore);
    root->addWidget(boxToolbar);

    boxTooltip = new QFrame(this);
    boxTooltip->setObjectName(QStringLiteral("boxTooltip"));
    boxTooltip->setAutoFillBackground(true);
    QPalette bp = boxTooltip->palette();
    bp.setColor(QPalette::Window, QColor::fromRgbF(0.22f, 0.23f, 0.24f));
    bp.setColor(QPalette::WindowText, Qt::white);
    boxTooltip->setPalette(bp);
    auto* tipRow = new QHBoxLayout(boxTooltip);
    tipRow->setContentsMargins(10, 3, 10, 3);
    txTooltip = new QLabel(boxTooltip);
    txTooltipHotkey = new QLabel(boxTooltip);
    tipRow->addWidget(txTooltip);
    tipRow->addStretch();
    tipRow->addWidget(txTooltipHotkey);
    boxTooltip->hide();
    root->addWidget(boxTooltip);

    vSearchHolder = new QWidget(this);
    auto* searchRow = new QHBoxLayout(vSearchHolder);
    searchRow->setContentsMargins(8, 6, 8, 6);
    tbSearch = new QLineEdit(vSearchHolder);
    tbSearch->setObjectName(QStringLiteral("tbSearch"));
    tbSearch->setPlaceholderText(QStringLiteral("Search text in screenshots"));
    tbSearch->setClearButtonEnabled(true);
    // textEdited comes from the user's edits, not from setText() or clear(). Code that fills the
    // field must call search itself, as the popover's search hook does, and clearing the field for
    // indexing starts no search.
    connect(tbSearch, &QLineEdit::textEdited, this, [this](const QString& text) { search(text); });
    connect(tbSearch, &QLineEdit::returnPressed, this, [this] { search(tbSearch->text()); });
    searchRow->addWidget(tbSearch);
    root->addWidget(vSearchHolder);

    cvGallery = new GalleryView(this);
    cvGallery->setObjectName(QStringLiteral("cvGallery"));
    cvGallery->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cvGallery, &QWidget::customContextMenuRequested, this, &LibViewController::showContextMenu);
    // Mouse presses and resizes of a scroll area go to its viewport, so the filter has to sit
    // there rather than on the view.
    cvGallery->viewport()->installEventFilter(this);
    root->addWidget(cvGallery, 1);

    vSpinnerHolder = new QWidget(this);
    auto* spinRow = new QVBoxLayout(vSpinnerHolder);
    vSpinner = new QProgressBar(vSpinnerHolder);
    vSpinner->setTextVisible(false);
    vSpinner->setMaximumWidth(160);
    spinRow->addStretch();
    spinRow->addWidget(vSpinner, 0, Qt::AlignCenter);
    spinRow->addStretch();
    vSpinnerHolder->hide();
    root->addWidget(vSpinnerHolder, 1);

    vMessageHolder = new QWidget(this);
    vMessageHolder->setObjectName(QStringLiteral("vMessageHolder"));
    auto* msgCol = new QVBoxLayout(vMessageHolder);
    msgCol->addStretch();
    imgMessageIcon = new QLabel(vMessageHolder);
    msgCol->addWidget(imgMessageIcon, 0, Qt::AlignCenter);
    txMessageLabel = new QLabel(vMessageHolder);
    txMessageLabel->setObjectName(QStringLiteral("txMessageLabel"));
    txMessageLabel->setAlignment(Qt::AlignCenter);
    txMessageLabel->setWordWrap(true);
    msgCol->addWidget(txMessageLabel);
    vProgressInMsg = new QProgressBar(vMessageHolder);
    vProgressInMsg->setRange(0, 100);
    vProgressInMsg->setTextVisible(false);
    vProgressInMsg->setMaximumWidth(200);
    vProgressInMsg->hide();
    msgCol->addWidget(vProgressInMsg, 0, Qt::AlignCenter);
    btnMessageAction = new QPushButton(vMessageHolder);
    btnMessageAction->setObjectName(QStringLiteral("btnMessageAction"));
    // The button is shared by all big messages; showBigMessage sets what it does. The action may
    // be empty, which the test here allows for.
    connect(btnMessageAction, &QPushButton::clicked, this, [this] {
        if (messageAction) messageAction();
    });
    msgCol->addWidget(btnMessageAction, 0, Qt::AlignCenter);
    msgCol->addStretch();
    vMessageHolder->hide();
    root->addWidget(vMessageHolder, 1);

    vProgressHolder = new QFrame(this);
    vProgressHolder->setObjectName(QStringLiteral("vProgressHolder"));
    auto* progRow = new QHBoxLayout(vProgressHolder);
    progRow->setContentsMargins(8, 4, 8, 4);
    auto* progCol = new QVBoxLayout();
    txProgressLabel = new QLabel(vProgressHolder);
    txProgressLabel->setObjectName(QStringLiteral("txProgressLabel"));
    vProgressBar = new QProgressBar(vProgressHolder);
    vProgressBar->setRange(0, 100);
    vProgressBar->setTextVisible(false);
    txProgressLeft = new QLabel(vProgressHolder);
    progCol->addWidget(txProgressLabel);
    progCol->addWidget(vProgressBar);
    progRow->addLayout(progCol, 1);
    progRow->addWidget(txProgressLeft);
    btnProgressAction = new QPushButton(vProgressHolder);
    btnProgressAction->setObjectName(QStringLiteral("btnProgressAction"));
    connect(btnProgressAction, &QPushButton::clicked, this, [this] { progressAction(); });
    progRow->addWidget(btnProgressAction);
    root->addWidget(vProgressHolder);

    auto* statusRow = new QHBoxLayout();
    statusRow->setContentsMargins(8, 4, 8, 6);
    txStatus = new QLabel(this);
    txStatus->setObjectName(QStringLiteral("txStatus"));
    // One line, in the small size of secondary text, so that a file's date and size fit beside
    // the layout pop-up in the small popover.
    QFont small = txStatus->font();
    // A font set in pixels reports a point size of -1, so it is scaled by pixels instead: 13
    // pixels become 11. The floor of 1 is there because a pixel size of 0 is not valid.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    else
        small.setPixelSize(std::max(1, int(small.pixelSize() * 0.85)));
    txStatus->setFont(small);
    // Never wider than its row: a text too long for it is cut, not pushed under the pop-up.
    txStatus->setMinimumWidth(1);
    statusRow->addWidget(txStatus, 1);
    stackStatusIcons = new QWidget(this);
    auto* icons = new QHBoxLayout(stackStatusIcons);
    icons->setContentsMargins(0, 0, 0, 0);
    ddlLayout = new QComboBox(stackStatusIcons);
    ddlLayout->setObjectName(QStringLiteral("ddlLayout"));
    // Short titles keep the pop-up narrow; their first letters choose the layout.
    ddlLayout->addItems({QStringLiteral("Files"), QStringLiteral("Small"), QStringLiteral("Medium"),
                         QStringLiteral("Large")});
    // activated is sent when the user picks an entry, not when the index is set in code, so
    // showEvent can bring the pop-up into line with the settings without writing them back.
    connect(ddlLayout, qOverload<int>(&QComboBox::activated), this, &LibViewController::selectLayout);
    icons->addWidget(ddlLayout);
    btnPopoverSize = new QToolButton(stackStatusIcons);
    btnPopoverSize->setObjectName(QStringLiteral("btnPopoverSize"));
    btnPopoverSize->setCheckable(true);
    btnPopoverSize->setIcon(namedIcon(QStringLiteral("lib-tool-28-size")));
    btnPopoverSize->setToolTip(QStringLiteral("Larger window"));
    connect(btnPopoverSize, &QToolButton::clicked, this, &LibViewController::changePopoverSize);
    icons->addWidget(btnPopoverSize);
    // At the end of the row at its own size, also while the status text is hidden.
    statusRow->addWidget(stackStatusIcons, 0, Qt::AlignRight | Qt::AlignVCenter);
    root->addLayout(statusRow);

    // The same size that popoverSize gives for the small popover on a screen with enough height;
    // showEvent corrects it from the settings.
    setFixedSize(380, 580);
}

// Connects the toolbar to its commands and tooltips. Items are passed as title and image only, so
// the callbacks get a title back and look the rest up by it.
void LibViewController::setupToolbar() {
    toolbarActions->itemWidth = 30; // all nine tools fit beside the buttons at the small width
    toolbarActions->itemHeight = 32;
    toolbarActions->isHoverStyle = true;
    toolbarActions->selectable = false;
    std::vector<CtrlToolbar::Item> items;
    for (const ToolbarItem& item : toolbarItems)
        items.push_back({QString::fromUtf8(item.title), QString::fromUtf8(item.image)});
    toolbarActions->setItems(items);
    toolbarActions->callback = [this](QObject*, const QString& title) { runToolbarItem(title); };
    toolbarActions->tooltipCallback = [this](const QString& title, int) { scheduleTooltip(title); };
    toolbarActions->tooltipCallbackHide = [this] { hideTooltip(); };
    // The timer has no argument to carry the title, so scheduleTooltip leaves it in a property of
    // the timer, where it is read when the time is up.
    connect(tmTooltip, &QTimer::timeout, this,
            [this] { showTooltip(tmTooltip->property("title").toString()); });
    boxTooltip->hide();
}

// Library, indexing and messages.

void LibViewController::attachLibrary() {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return;
    // The handlers below replace those of a controller attached before, so the library reports to
    // the latest one. They are kept by the library and can outlive this window, which is why they
    // hold a QPointer and test it first.
    attachedSlot() = this;
    QPointer<LibViewController> self(this);
    lib->onLoadStart = [self] {
        if (!self) return;
        self->isLoading = true;
        self->isBigMsgOn = false;
        self->updateVisibility();
        timerStart(QStringLiteral("lib:load"));
    };
    const auto loadEnd = [self] {
        if (!self) return;
        ScreenLib* l = ScreenLib::shared();
        Telemetry::shared().event(QStringLiteral("lib:load"),
                                  {{QStringLiteral("timer"), timerString(QStringLiteral("lib:load"))},
                                   {QStringLiteral("count"), l ? l->recordCount() : 0}});
        // The flag must fall before the reload: updateVisibility hides the gallery for as long as
        // it is set.
        self->isLoading = false;
        self->reloadGallery();
        // A store Glimra could not use leaves the library empty: say why in its place.
        const QString problem = l ? l->storeProblem() : QString();
        // This comes after reloadGallery, whose updateEmptyState would otherwise put its own
        // message for an empty library over the store's problem.
        if (!problem.isEmpty() && libraryCount() == 0)
            self->showBigMessage(QStringLiteral("lib-148-folder"), problem, QString(), {});
        self->rescan();
    };
    lib->onLoadEnd = loadEnd;
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("libRescan"));
    // The setting is read at each tick, so switching the library off or on takes effect without
    // touching the timer.
    connect(timer, &QTimer::timeout, this, [this] {
        if (Settings::shared().libEnabled()) rescan();
    });
    timer->start(rescanSeconds * 1000);
    // The store is read once: a load under way ends in the handler just installed, and a
    // finished one only needs its end handled here.
    if (lib->isLoading()) return;
    if (lib->loaded)
        loadEnd();
    else
        lib->load();
}

// Starts an indexing run, or does nothing when the library is off or the index machine is at work.
// The progress handler is installed before scan(true), so that no report of the run is missed, and
// the window then changes to its indexing state. Reached from Ctrl+R, from the offer of new images
// and from the progress strip's button.
void LibViewController::initIndex() {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib || !Settings::shared().libEnabled()) return;
    if (indexerBusy()) {
        console(QStringLiteral("! ! ! initIndex() while the indexMachine is busy"));
        return;
    }
    panelPreview->hide();
    IndexMachine* im = lib->indexMachine.get();
    Telemetry::shared().event(QStringLiteral("lib:indexStart"),
                              {{QStringLiteral("queuedFiles"), im ? im->queuedFiles.load() : 0},
                               {QStringLiteral("availableFiles"), im ? im->availableFiles.load() : 0}});
    timerStart(QStringLiteral("lib:index"));
    if (im) {
        QPointer<LibViewController> self(this);
        // Reports with a total above 0 are progress; the one with total 0 ends the run. For that
        // last one the number of processed files is recorded, together with the time since the
        // start, and a rescan looks for files that came in meanwhile.
        im->statusUpdate = [self](int processed, int total, const QString& eta, bool canceled) {
            if (!self) return;
            self->updateIndexing(processed, total, eta, canceled);
            if (total != 0) return;
            ScreenLib* l = ScreenLib::shared();
            const int available = l && l->indexMachine ? l->indexMachine->availableFiles.load() : 0;
            Telemetry::shared().event(QStringLiteral("lib:indexEnd"),
                                      {{QStringLiteral("queuedFiles"), processed},
                                       {QStringLiteral("availableFiles"), available},
                                       {QStringLiteral("timer"), timerString(QStringLiteral("lib:index"))},
                                       {QStringLiteral("canceled"), canceled}});
            self->rescan();
        };
        im->scan(true);
    }
    showIndexingStart();
}

// Looks for new or changed files without indexing them. A busy index machine is left alone, and
// the timer set in attachLibrary tries again later. The callback may come after this window is
// gone, hence the QPointer.
void LibViewController::rescan() {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib || !lib->indexMachine) return;
    if (indexerBusy()) {
        console(QStringLiteral("! ! ! rescan() while the indexMachine is busy"));
        return;
    }
    QPointer<LibViewController> self(this);
    lib->indexMachine->scan(false, [self](int newFiles, bool changed) {
        if (!self) return;
        if (newFiles >= 1) self->offerNewImages(newFiles);
        if (changed) self->reloadGallery();
    });
}

// Asks whether found images should be added, in one of two places. With images in the library the
// question goes into the strip under the gallery, which stays usable; an empty library has room
// for a big message with its own button. Either button leads to initIndex.
void LibViewController::offerNewImages(int count) {
    if (!Settings::shared().libAllowPreexisting()) return;
    if (libraryCount() > 0) {
        vProgressBar->hide();
        btnProgressAction->setText(QStringLiteral("Add Files"));
        btnProgressAction->show();
        txProgressLeft->setText(QString());
        txProgressLabel->setText(
            formatCount(count) +
            (count == 1 ? QStringLiteral(" new image found. Do you want\nto add it to the library?")
                        : QStringLiteral(" new images found. Do you want\nto add them to the library?")));
        // Only the texts are set above. The strip itself appears here, when at least one file is
        // queued and no indexing has begun.
        updateVisibility();
    } else {
        showBigMessage(
            QStringLiteral("lib-148-images"),
            formatCount(count) +
                (count == 1
                     ? QStringLiteral(
                           " pre-existing screenshot found.\nDo you want to add it to the library?")
                     : QStringLiteral(
                           " pre-existing screenshots found.\nDo you want to add them to the library?")),
            QStringLiteral("Add Screenshots"), [this] { initIndex(); });
    }
}

// Puts the window into its indexing state. The strip's button is renamed to Cancel but stays
// hidden until updateIndexing brings the first progress report; until then the Stop button of the
// big message is the way to end the run.
void LibViewController::showIndexingStart() {
    txProgressLeft->setText(QString());
    txProgressLabel->setText(QStringLiteral("Preparing to index"));
    vProgressBar->setValue(0);
    vProgressInMsg->setValue(0);
    vProgressBar->show();
    btnProgressAction->setText(QStringLiteral("Cancel"));
    btnProgressAction->hide();
    // An emptied field makes searchActive false, so reloads during the run show the library and
    // not the results of an old query. The field is enabled again by the last report or when the
    // run is stopped.
    tbSearch->setEnabled(false);
    tbSearch->clear();
    isBigMsgOn = false;
    showBigMessage(QStringLiteral("lib-148-folder"), QStringLiteral("Preparing to index your files..."),
                   QStringLiteral("Stop"), [this] {
                       // Setting pleaseStop is only a request. The window shows at once that the
                       // run is ending, while the index machine ends it in its own time.
                       ScreenLib* lib = ScreenLib::shared();
                       if (lib && lib->indexMachine) lib->indexMachine->pleaseStop = true;
                       showIndexingFinishing();
                   });
    updateVisibility();
}

// Shows one progress report both in the strip and in the big message, since either may be the
// visible one. Reports of a cancelled run are skipped while their total is above 0, so that they
// don't overwrite the "Finishing indexing" text; the closing report with total 0 still gets
// through.
void LibViewController::updateIndexing(int processed, int total, const QString& eta, bool canceled) {
    if (canceled && total > 0) return;
    txProgressLabel->setText(QStringLiteral("Indexing: ") + formatCount(processed) + QStringLiteral(" of ") +
                             formatCount(total));
    txProgressLeft->setText(eta);
    // The last report of a run has total 0: no division, the bar is full.
    const double percent = total > 0 ? processed * 100.0 / total : 100.0;
    // The fraction is cut off, not rounded: 2 of 3 files give 66, and the bar reaches 100 only
    // when all files are processed or the run has ended.
    vProgressBar->setValue(int(percent));
    vProgressBar->show();
    QString message = QStringLiteral("\n\n") + txProgressLabel->text();
    if (!eta.isEmpty()) message += QStringLiteral("\n") + eta + QStringLiteral(" left");
    txMessageLabel->setText(message);
    vProgressInMsg->setValue(int(percent));
    vProgressInMsg->show();
    btnProgressAction->show();
    vProgressBar->setEnabled(true);
    // The run is over: the gallery takes in the new images, and updateEmptyState replaces the
    // progress message by the gallery or by the message for an empty library.
    if (total == 0) {
        reloadGallery();
        updateEmptyState();
        tbSearch->setEnabled(true);
    }
}

// Shown between the request to stop and the last report. The search field is usable again at once;
// the disabled bar is enabled by the next report that updateIndexing accepts.
void LibViewController::showIndexingFinishing() {
    btnProgressAction->hide();
    txProgressLeft->setText(QString());
    txProgressLabel->setText(QStringLiteral("Finishing indexing"));
    // Half-faded: the run is ending.
    vProgressBar->setEnabled(false);
    txMessageLabel->setText(txProgressLabel->text());
    vProgressInMsg->hide();
    tbSearch->setEnabled(true);
}

void LibViewController::progressAction() {
    ScreenLib* lib = ScreenLib::shared();
    // One button serves as both Cancel and Add Files. What it does depends on the state of the
    // index machine at the click, not on its text, so a label that lags behind can't start a
    // second run.
    if (indexerBusy()) {
        lib->indexMachine->pleaseStop = true;
        showIndexingFinishing();
    } else {
        initIndex();
    }
}

// Fills the message area and turns it on; updateVisibility then hides the gallery in its favour
// until isBigMsgOn is cleared. An empty button text hides the button. The progress bar inside the
// message starts hidden, and updateIndexing shows it when there is progress to report.
void LibViewController::showBigMessage(const QString& icon, const QString& text, const QString& button,
                                       std::function<void()> action) {
    imgMessageIcon->setPixmap(namedIcon(icon).pixmap(96, 96));
    // A pixmap doesn't tell where it came from, so the icon's name is kept beside it as a
    // property.
    imgMessageIcon->setProperty("iconName", icon);
    txMessageLabel->setText(text);
    btnMessageAction->setText(button);
    messageAction = std::move(action);
    btnMessageAction->setVisible(!button.isEmpty());
    vProgressInMsg->hide();
    isBigMsgOn = true;
    updateVisibility();
}

// Counts the records whose gone() is 0 or less and caps the number at the library's limit, which
// reloadGallery also passes when it asks for records. With 1200 such records and a limit of 1000
// the result is 1000. The lock keeps the list from changing during the count; without a library
// the result is 0.
int LibViewController::libraryCount() {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return 0;
    const int limit = Settings::shared().libLimit();
    int n = 0;
    std::scoped_lock guard(lib->recLock);
    for (const auto& record : lib->records)
        if (record->gone() <= 0) ++n;
    return std::min(n, limit);
}

// Resetting the number options brings back the group separators where a locale leaves them out by
// default, as the C locale does. The system locale is read once, at the first call.
QString LibViewController::formatCount(qint64 n) {
    static const QLocale locale = [] {
        QLocale l = QLocale::system();
        l.setNumberOptions(QLocale::DefaultNumberOptions);
        return l;
    }();
    return locale.toString(n);
}

// Chooses between the gallery, a hint that saved screenshots will appear here, and the offer to
// pick a folder, by the number of images and then by whether a folder is set. During indexing it
// leaves the window alone, as the progress message would be overwritten.
void LibViewController::updateEmptyState() {
    ScreenLib* lib = ScreenLib::shared();
    if (lib && lib->indexMachine && lib->indexMachine->indexInitiated) return;
    const int n = libraryCount();
    if (n > 0) {
        updateSelectionStatus(formatCount(n) +
                              (n == 1 ? QStringLiteral(" image") : QStringLiteral(" images")));
        isBigMsgOn = false;
        updateVisibility();
    } else if (Settings::shared().defaultFolderURL()) {
        updateSelectionStatus(std::nullopt);
        showBigMessage(QStringLiteral("lib-148-pinned"),
                       QStringLiteral("Screenshots that you save\nwith Glimra will appear here"), QString(),
                       {});
    } else {
        showBigMessage(
            QStringLiteral("lib-148-folder"),
            QStringLiteral("Pick a folder for your screenshots.\nEvery time you save a screenshot with "
                           "Glimra, it will appear here."),
            QStringLiteral("Select Folder"), [this] {
                // One for this dialog (it runs to its end here): a kept one would outlive a hub
                // made anew.
                HubOutput(AppLogic::shared()).selectDefaultFolder([](const QString&) {
                    Telemetry::shared().setPreset(
                        QStringLiteral("lib:show"),
                        {{QStringLiteral("method"), QStringLiteral("folderPicker")}});
                    // The popover may have closed while the dialog had the focus, so it is opened
                    // again once a folder is chosen.
                    StatusMenu& menu = StatusMenu::shared();
                    if (menu.libraryPopoverHook) menu.libraryPopoverHook(QStringLiteral("folderPicker"));
                });
            });
    }
}

// The text begins with a comma because it is appended to the date. Above 1048576 bytes it is in
// megabytes with one decimal, cut off rather than rounded: 2621440 bytes give 25 tenths, so ",
// 2.5mb". Exactly 1048576 still reads ", 1024kb", and 500 bytes read ", 0kb". A size of 0 or less
// gives no text at all.
QString LibViewController::sizeText(qint64 bytes) {
    if (bytes <= 0) return {};
    if (bytes > 1048576) {
        const qint64 tenths = bytes * 10 / 1024 / 1024;
        return QStringLiteral(", ") + QString::number(tenths / 10.0, 'f', 1) + QStringLiteral("mb");
    }
    return QStringLiteral(", ") + QString::number(bytes / 1024) + QStringLiteral("kb");
}

// The format is US English whatever the system's language, like the rest of the window's texts,
// but the time is in the local time zone. The quotes keep the letters of "at" from being read as
// format codes.
QString LibViewController::dateText(qint64 ts) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(QDateTime::fromSecsSinceEpoch(ts), QStringLiteral("MMM d, yyyy 'at' h:mmap"));
}

// A given text is shown as it stands, and an empty one hides the status line with its buttons.
// Without a text the line is made from the selection: the library's count when nothing is
// selected, date and size for one image, a plain count for several. In each case quick look is
// then brought into line with the selection.
void LibViewController::updateSelectionStatus(const std::optional<QString>& text) {
    const int k = gallery ? int(gallery->selectedRows().size()) : 0;
    if (text) {
        txStatus->setVisible(!text->isEmpty());
        stackStatusIcons->setVisible(!text->isEmpty());
        txStatus->setText(*text);
    } else if (k == 0) {
        const int n = libraryCount();
        if (n > 0) {
            txStatus->setText(formatCount(n) + QStringLiteral(" image") +
                              (n == 1 ? QString() : QStringLiteral("s")));
            txStatus->show();
            stackStatusIcons->show();
        } else {
            txStatus->hide();
        }
    } else {
        QString suffix = QStringLiteral("selected");
        ScreenLib* lib = ScreenLib::shared();
        if (k == 1 && lib) {
            const auto focus = focusedIndexPath();
            const auto url = focus ? gallery->url(*focus) : std::nullopt;
            if (url) {
                // The record belongs to the library, so the lock is held for as long as its fields
                // are read. If the file has no record, the line says "selected" instead.
                std::scoped_lock guard(lib->recLock);
                if (const auto record = lib->recordForFilename(QFileInfo(*url).fileName()))
                    suffix = QLatin1Char('(') + dateText(record->ts()) +
                             sizeText(record->getInt(QStringLiteral("bytes"))) + QLatin1Char(')');
            }
        }
        txStatus->setText(QString::number(k) + QStringLiteral(" image") +
                          (k == 1 ? QString() : QStringLiteral("s")) + QLatin1Char(' ') + suffix);
        txStatus->show();
        stackStatusIcons->show();
    }
    debounceUnselect->stop();
    // While quick look is open it follows the selection: the focused image is loaded in place of
    // the last one. An empty selection only starts the timer, which the next selection stops.
    if (panelPreview->isOn && k >= 1) {
        const auto focus = focusedIndexPath();
        if (const auto url = focus ? gallery->url(*focus) : std::nullopt)
            itemAction(QStringLiteral("quicklook"), *url, QStringLiteral("selection"), window());
    } else if (k == 0) {
        debounceUnselect->start();
    }
}

// The one row that single-image actions work on. It is the last row picked, if that is still
// selected, and otherwise the last of the selected rows; with no selection there is none, and
// callers must test for that.
std::optional<int> LibViewController::focusedIndexPath() const {
    if (!gallery) return std::nullopt;
    const std::vector<int> rows = gallery->selectedRows();
    if (rows.empty()) return std::nullopt;
    if (gallery->lastSelectedItem >= 0)
        for (int r : rows)
            if (r == gallery->lastSelectedItem) return r;
    return rows.back();
}

// Decides from the present state which areas show, and is called again after each change to that
// state. A big message takes the gallery's place but not that of the search field, so a query
// without results can still be edited. For example, with 12 images, 3 queued files and no message,
// loading or indexing, the gallery, the search field and the progress strip are on.
void LibViewController::updateVisibility() {
    const bool E = Settings::shared().libEnabled();
    const int n = libraryCount();
    ScreenLib* lib = ScreenLib::shared();
    const int q = lib && lib->indexMachine ? lib->indexMachine->queuedFiles.load() : 0;
    const bool I = lib && lib->indexMachine && lib->indexMachine->indexInitiated;
    const bool L = isLoading;
    const bool B = isBigMsgOn;
    bool galleryOn = false, searchOn = false, spinnerOn = false, messageOn = false, progressOn = false;
    // An empty value means that the status label is left as it is, because updateSelectionStatus
    // has decided on it; false hides it.
    std::optional<bool> statusOn = false;
    if (!E) {
        messageOn = B;
    } else if (!B) {
        galleryOn = !L && n > 0;
        // Searching is not offered during indexing, while the gallery itself may stay visible.
        searchOn = !L && !I && n > 0;
        spinnerOn = L;
        progressOn = !I && q >= 1 && n > 0;
        if (!L && !I) statusOn = std::nullopt;
    } else {
        searchOn = !I && n > 0 && !L;
        spinnerOn = L;
        messageOn = true;
        progressOn = !I && q >= 1 && n > 0;
    }
    cvGallery->setVisible(galleryOn);
    vSearchHolder->setVisible(searchOn);
    vSpinnerHolder->setVisible(spinnerOn);
    // A range of 0 ... 0 makes the bar run: it moves exactly while shown.
    vSpinner->setRange(0, spinnerOn ? 0 : 1);
    vMessageHolder->setVisible(messageOn);
    vProgressHolder->setVisible(progressOn);
    if (statusOn) txStatus->setVisible(*statusOn);
}

// The records go in before the layout is worked out from them. The index of the last selected item
// pointed into the old records, so it is reset; a later Shift-click would otherwise extend from an
// unrelated image.
void LibViewController::applyGallery(std::vector<LibObject> items) {
    gallery->records = std::move(items);
    gallery->relayout();
    gallery->reload();
    gallery->lastSelectedItem = -1;
}

// Shows the library's latest records again, up to the limit. The records are fetched on the
// calling thread, and the part that touches widgets runs on the GUI thread: directly when already
// there, so the gallery is up to date on return, or else through the main queue.
void LibViewController::reloadGallery() {
    ScreenLib* lib = ScreenLib::shared();
    if (!lib) return;
    std::vector<LibObject> items = lib->convertToLibObjects(lib->lastRecords(Settings::shared().libLimit()));
    QPointer<LibViewController> self(this);
    auto apply = [self, items = std::move(items)]() mutable {
        if (!self) return;
        // While the search field holds a query the gallery shows its results, fresh ones.
        if (self->searchActive()) {
            self->search(self->tbSearch->text());
            return;
        }
        self->applyGallery(std::move(items));
        self->updateEmptyState();
    };
    if (QThread::currentThread() == qApp->thread())
        apply();
    else
        DispatchQueue::main().async(std::move(apply));
}

// Finds the image by file name without its folder and takes the first match; a name that is not in
// the gallery changes nothing. A single selected row is replaced by the new one, while otherwise
// the row goes through selectRange.
void LibViewController::selectItem(const QString& filename) {
    if (!gallery) return;
    for (int i = 0; i < int(gallery->records.size()); ++i) {
        if (QFileInfo(gallery->records[size_t(i)].fileURL).fileName() != filename) continue;
        const auto rows = gallery->selectedRows();
        if (rows.size() == 1)
            gallery->selectOnly(i);
        else
            gallery->selectRange(i, i, true);
        gallery->lastSelectedItem = i;
        updateSelectionStatus(std::nullopt);
        return;
    }
}

// The small size is 380 by 580. The larger one is 560 wide and leaves 100 free on the screen, but
// is no lower than 580: an available height of 1040 gives 940, and 600 gives 580. An available
// height of 0 means that the screen is not known, and then nothing is cut.
QSize LibViewController::popoverSize(bool small, int available) {
    const int width = small ? 380 : 560;
    int height = small ? 580 : std::max(available - 100, 580);
    // A short screen (a large display scale on a small monitor) gives its whole height, no more.
    if (available > 0) height = std::min(height, available);
    return {width, height};
}

int LibViewController::availableHeight() const {
    QScreen* s = window() && window()->screen() ? window()->screen() : nullptr;
    return s ? s->availableGeometry().height() : 0;
}

// Applies the size from the settings. The containing popover has to adjust after the fixed size is
// set, and its resize handler then places it under its anchor again.
void LibViewController::applyPopoverSize() {
    const bool small = Settings::shared().libPopoveerSize() == QLatin1String("small");
    setFixedSize(popoverSize(small, availableHeight()));
    if (window() != this) window()->adjustSize();
    // The gallery is laid out a moment later, when the new size has reached it. The timer is bound
    // to this object, so it does not fire into a destroyed window.
    QTimer::singleShot(10, this, [this] {
        gallery->relayout();
        gallery->reload();
    });
}

// Maps the first letter of the chosen title to a layout, so "Medium" gives M and "medium". The
// titles must keep different first letters. An empty title, as for an index out of range, counts
// as S.
void LibViewController::selectLayout(int index) {
    const QString title = ddlLayout->itemText(index);
    const QChar first = title.isEmpty() ? QLatin1Char('S') : title.at(0).toUpper();
    Settings& settings = Settings::shared();
    if (first == QLatin1Char('F'))
        settings.setLibLayout(QStringLiteral("list"));
    else if (first == QLatin1Char('S'))
        settings.setLibLayout(QStringLiteral("square80"));
    else if (first == QLatin1Char('M'))
        settings.setLibLayout(QStringLiteral("medium"));
    else if (first == QLatin1Char('L'))
        settings.setLibLayout(QStringLiteral("large"));
    gallery->relayout();
    gallery->reload();
    updateSelectionStatus(std::nullopt);
}

// The setting is stored first because applyPopoverSize reads it back. The attached controller is
// the one resized; this one stands in when none is attached.
void LibViewController::changePopoverSize(bool on) {
    Settings::shared().setLibPopoveerSize(on ? QStringLiteral("medium") : QStringLiteral("small"));
    if (LibViewController* c = attached())
        c->applyPopoverSize();
    else
        applyPopoverSize();
}

// Toolbar, search and keys.

QString LibViewController::toolbarKey(const QString& title) {
    // "Capture Screen" becomes "screen". Only the ends are trimmed, so a word taken out of the
    // middle leaves both its blanks: "Scrolling Capture (Up)" becomes "scrolling  (up)" with two
    // spaces, and runToolbarItem compares with just that.
    return title.toLower().remove(QStringLiteral("capture")).trimmed();
}

// Each command closes the popover before it calls the hub, so that the popover is not in the
// picture or over the main window. A title that matches no command does nothing.
void LibViewController::runToolbarItem(const QString& title) {
    const QString key = toolbarKey(title);
    AppLogic& hub = AppLogic::shared();
    const auto close = [this] {
        if (closePopover) closePopover();
    };
    if (key == QLatin1String("show glimra")) {
        close();
        hub.showMainWindow();
    } else if (key == QLatin1String("screen")) {
        close();
        // The popover leaves the screen before the capture.
        QTimer::singleShot(20, &hub, [] {
            AppLogic::shared().grabScreenshot(QStringLiteral("fullscreen"), menuMethod, std::nullopt);
        });
    } else if (key == QLatin1String("area")) {
        close();
        hub.grabScreenshot(QStringLiteral("interactive"), menuMethod, std::nullopt);
    } else if (key == QLatin1String("repeat area")) {
        close();
        hub.grabScreenshot(QStringLiteral("interactive-repeat"), menuMethod, std::nullopt);
    } else if (key == QLatin1String("window")) {
        close();
        hub.grabScreenshot(QStringLiteral("interactive-window"), menuMethod, std::nullopt);
    } else if (key == QLatin1String("scrolling")) {
        close();
        hub.grabScrolling(-1, menuMethod, std::nullopt);
    } else if (key == QLatin1String("scrolling  (up)")) {
        close();
        hub.grabScrolling(1, menuMethod, std::nullopt);
    } else if (key == QLatin1String("text/qr recognition")) {
        close();
        hub.instantOCR(menuMethod);
    } else if (key == QLatin1String("load from clipboard")) {
        close();
        hub.loadFromClipboard(menuMethod);
    }
}

// The first tooltip waits 30 ms, so that a pointer passing quickly over the toolbar doesn't make
// the box flash. Once the box is open, moving to another tool changes its text at once.
void LibViewController::scheduleTooltip(const QString& title) {
    tmTooltip->stop();
    if (boxTooltip->isVisible()) {
        showTooltip(title);
        return;
    }
    tmTooltip->setProperty("title", title);
    tmTooltip->start(30);
}

// The shortcut is looked up by title at each call, so the text follows the shortcut's present
// value. Tools without a hotkey name leave the right side empty.
void LibViewController::showTooltip(const QString& title) {
    QString hotkey;
    for (const ToolbarItem& item : toolbarItems)
        if (title == QLatin1String(item.title) && *item.hotkey)
            hotkey = StatusMenu::shortcutText(QString::fromUtf8(item.hotkey));
    txTooltip->setText(title);
    txTooltipHotkey->setText(hotkey);
    boxTooltip->show();
}

// Stopping the timer matters as much as hiding the box: a tooltip still waiting would open after
// the pointer has left.
void LibViewController::hideTooltip() {
    tmTooltip->stop();
    boxTooltip->hide();
}

// Only spaces and tabs count as blank; an empty text is blank too.
bool LibViewController::isBlankQuery(const QString& text) {
    for (const QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    return true;
}

bool LibViewController::searchActive() const {
    return tbSearch && !isBlankQuery(tbSearch->text());
}

// Starts a search, or goes back to the whole library for a blank text. Searches are numbered:
// searchSequence is the last one issued and shownSequence the last one shown. A blank text takes a
// number too and marks it as shown, so that results still on their way are older and get dropped.
void LibViewController::search(const QString& text) {
    if (!ScreenLib::shared()) return;
    if (isBlankQuery(text)) {
        // A newer state than any search still running.
        shownSequence = ++searchSequence;
        *latestSearch = shownSequence;
        reloadGallery();
        return;
    }
    isSearching = true;
    updateVisibility();
    const int sequence = ++searchSequence;
    *latestSearch = sequence;
    // The worker gets its own hold on latestSearch, since this window may be destroyed while the
    // query runs. The pointer to the window is tested only on the main queue.
    QPointer<LibViewController> self(this);
    DispatchQueue::global().async([self, text, sequence, latest = latestSearch] {
        // A key typed since: this query's results would be replaced before anyone saw them.
        if (latest->load() != sequence) return;
        timerStart(QStringLiteral("Search"));
        ScreenLib* lib = ScreenLib::shared();
        std::vector<LibObject> results = lib ? lib->search(text) : std::vector<LibObject>{};
        timerEnd(QStringLiteral("Search"));
        DispatchQueue::main().async([self, results = std::move(results), sequence] {
            if (self) self->showSearchResults(results, sequence);
        });
    });
}

void LibViewController::showSearchResults(const std::vector<LibObject>& results, int sequence) {
    // Searches run side by side; a slower, older one must not replace a newer result.
    if (sequence < shownSequence) return;
    // Results come in any order. If search 6 finishes before 5, then 5 is dropped when it arrives;
    // if 5 comes first it is shown, and isSearching stays true until 6 is in.
    shownSequence = sequence;
    isSearching = sequence != searchSequence;
    Telemetry::shared().eventRep(QStringLiteral("lib:search"),
                                 {{QStringLiteral("count"), int(results.size())},
                                  {QStringLiteral("timer"), timerString(QStringLiteral("Search"))}});
    showFound(results);
}

void LibViewController::showFound(const std::vector<LibObject>& results) {
    if (!results.empty()) {
        applyGallery(results);
        // updateEmptyState brings the gallery back in place of a "Nothing found" message, but also
        // writes the library's total into the status line. The number of results has to be written
        // after it.
        updateEmptyState();
        updateSelectionStatus(formatCount(qint64(results.size())) + (results.size() == 1
                                                                         ? QStringLiteral(" image found")
                                                                         : QStringLiteral(" images found")));
    } else {
        // No item of an earlier result stays behind the message, to be selected or acted on.
        applyGallery({});
        showBigMessage(QStringLiteral("lib-148-notfound"), QStringLiteral("Nothing found"), QString(), {});
        updateSelectionStatus(QString());
    }
}

// True when all characters are of one kind: letters and digits, punctuation, or white space. So
// "a" and "," pass, while a mixture such as "a," fails, as do control characters like Escape and
// symbols like "+".
bool LibViewController::isTypingKey(const QString& characters) {
    if (characters.isEmpty()) return false;
    const auto all = [&](bool (QChar::*test)() const) {
        for (const QChar c : characters)
            if (!(c.*test)()) return false;
        return true;
    };
    return all(&QChar::isLetterOrNumber) || all(&QChar::isPunct) || all(&QChar::isSpace);
}

// Returns true when the key is used up; false lets it travel on. The order of the tests sets their
// priority: starting a selection with Down, then the gallery's own keys while it has the focus,
// then keys that need no image, and last those that act on the focused image.
bool LibViewController::handleKeyDown(const KeyEvt& event) {
    constexpr int down = 125, keyR = 15, escape = 53, space = 49, keyC = 8, keyP = 35, keyI = 34,
                  backspace = 51, enter = 36, del = 117;
    const bool command = event.modifierFlags.testFlag(KeyModifier::Command);
    const auto focus = focusedIndexPath();
    const int idx = focus ? *focus : -1;
    const int code = event.keyCode;
    const QString method = QStringLiteral("hotkey:") + keyName(event);

    // Works from the search field too, so that the user can type a query and step down into the
    // results.
    if (code == down && idx < 0 && gallery && !gallery->records.empty()) {
        gallery->selectOnly(0);
        gallery->lastSelectedItem = 0;
        cvGallery->setFocus();
        return true;
    }
    if (cvGallery->hasFocus() && gallery && gallery->handleKey(event)) return true;
    // Typing anywhere moves the focus to the search field. Nothing is returned here; eventFilter
    // notices the new focus and passes the character on. Space is left out because it opens quick
    // look, and during indexing the field is disabled and keeps out of this.
    if (!tbSearch->hasFocus() && isTypingKey(event.characters) &&
        !event.modifierFlags.testFlag(KeyModifier::Control) && code != space && !command &&
        tbSearch->isEnabled() && vSearchHolder->isVisible())
        tbSearch->setFocus();
    if (code == keyR && command) {
        initIndex();
        return true;
    }
    // Escape first closes quick look. Without quick look it is not used up here, reaches the
    // popover's own key handler and closes the popover.
    if (code == escape && panelPreview->isOn) {
        panelPreview->hide();
        return true;
    }
    // From here on a key needs an image to act on.
    if (idx < 0) return false;
    const auto url = gallery ? gallery->url(idx) : std::nullopt;
    if (!url) return false;
    // In the search field a space is part of the query, so there it is left to the field.
    if (code == space && !tbSearch->hasFocus()) {
        if (panelPreview->isOn)
            panelPreview->hide();
        else
            itemAction(QStringLiteral("quicklook"), *url, method, window());
        return true;
    }
    if (command && code == keyC) {
        itemAction(QStringLiteral("copy"), *url, method, nullptr);
        return true;
    }
    if (command && code == keyP) {
        itemAction(QStringLiteral("pin"), *url, method, nullptr);
        return true;
    }
    if (command && code == keyI) {
        itemAction(QStringLiteral("info"), *url, method, nullptr);
        return true;
    }
    // Ctrl+Backspace, and the Delete key that Linux users reach for.
    if ((command && code == backspace) || (code == del && !tbSearch->hasFocus())) {
        deleteSelected(method);
        return true;
    }
    // The action for Enter comes from the settings; itemAction opens the image in the main window
    // for a name it doesn't know.
    if (code == enter) {
        itemAction(Settings::shared().libAction(), *url, method, nullptr);
        return true;
    }
    return false;
}

void LibViewController::openSettings() {
    AppLogic& hub = AppLogic::shared();
    // The hook is installed from outside and may be absent; the user is then told so instead of
    // the button doing nothing.
    if (hub.openPreferencesHook)
        hub.openPreferencesHook();
    else
        hub.warnMissing(QStringLiteral("The Settings window"));
}

void LibViewController::clickMore() {
    if (!compactMenu) return;
    compactMenu->popup(btnToolbarMore->mapToGlobal(QPoint(0, btnToolbarMore->height())));
}

void LibViewController::showContextMenu(const QPoint& pos) {
    const QModelIndex index = cvGallery->indexAt(pos);
    if (!index.isValid()) return;
    std::unique_ptr<QMenu> menu = cellView->buildMenu(index.row());
    // popup returns while the menu is still open, so a unique_ptr would destroy it at the end of
    // this function. The menu is released from it and deletes itself on closing.
    QMenu* m = menu.release();
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(cvGallery->viewport()->mapToGlobal(pos));
}

// Item actions.

void LibViewController::itemAction(const QString& action, const QString& url, const QString& method,
                                   QWidget* sender) {
    // Carries out a named action on one image; menus, keys and the selection all come through
    // here. The method says how the action was reached and is only recorded. A file that no longer
    // exists gives a warning, and the action is neither recorded nor tried.
    const QString name = QFileInfo(url).fileName();
    if (!QFileInfo::exists(url)) {
        Notifier::shared().warn(QStringLiteral("File doesn't exist"),
                                QStringLiteral("File ") + name +
                                    QStringLiteral(" doesn't seem to exist anymore"));
        return;
    }
    Telemetry::shared().eventRep(QStringLiteral("lib:action-") + action,
                                 {{QStringLiteral("method"), method}});
    const QString a = action.toLower().trimmed();
    // Quick look needs the popover to stay open beside it. For other actions the popover closes
    // first, so that it doesn't cover what they bring up.
    if (a != QLatin1String("quicklook") && closePopover) closePopover();
    AppLogic& hub = AppLogic::shared();
    if (a == QLatin1String("finder")) {
        FileManager::revealFile(url);
    } else if (a == QLatin1String("open")) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(url));
    } else if (a == QLatin1String("pin")) {
        hub.pinImageFile(url);
    } else if (a == QLatin1String("copy")) {
        // The copy reports its own failure; the notice only follows an image the clipboard took.
        hub.copyImageFile(url, [](bool copied) {
            if (copied)
                Notifier::shared().notify(QStringLiteral("Copied to the clipboard"),
                                          QStringLiteral("As an image"));
        });
    } else if (a == QLatin1String("info")) {
    } else if (a == QLatin1String("quicklook")) {
        // This comes before the panel opens: the panel takes the focus, and a transient popover
        // would close on that. The panel's onHide sets it back.
        if (setPopoverTransient) setPopoverTransient(false);
        panelPreview->loadImage(url, sender);
        panelPreview->showWindow();
    } else {
        // Names not listed above end up here, so the image is opened in Glimra itself. The main
        // window is shown only if that worked.
        if (hub.openImage(url))
            hub.showMainWindow();
        else
            Notifier::shared().warn(QStringLiteral("Can't open file"),
                                    QStringLiteral("Can't open ") + name +
                                        QStringLiteral(", not even sure why."));
    }
}

// Deletes the selected images and selects a neighbour, so that the Delete key can be pressed
// again. File paths, focus and the number of rows are taken before the deletion, because the rows
// are indexes into records that are replaced below.
void LibViewController::deleteSelected(const QString& method) {
    QStringList urls;
    const std::vector<int> rows = gallery->selectedRows();
    for (int r : rows)
        if (const auto u = gallery->url(r)) urls << *u;
    const auto focus = focusedIndexPath();
    const int k = int(rows.size());
    if (ScreenLib* lib = ScreenLib::shared()) lib->deleteUrls(urls);
    // A cached thumbnail is dropped with its file, so that a later file of the same path doesn't
    // show the old picture.
    for (const QString& u : urls)
        ThumbnailCache::shared().drop(u);
    Telemetry::shared().event(QStringLiteral("lib:delete"), {{QStringLiteral("method"), method},
                                                             {QStringLiteral("count"), int(urls.size())}});
    if (searchActive()) {
        // The other results stay, in place: the selection below lands next to the deleted ones.
        // A file the Trash refused keeps its record and its place.
        std::vector<LibObject> kept;
        ScreenLib* lib = ScreenLib::shared();
        for (const LibObject& o : gallery->records) {
            bool stays = !urls.contains(o.fileURL);
            if (!stays && lib) {
                std::scoped_lock guard(lib->recLock);
                stays = lib->recordForFilename(QFileInfo(o.fileURL).fileName()) != nullptr;
            }
            if (stays) kept.push_back(o);
        }
        showFound(kept);
        // The last result gone: the window is that of a search that found nothing.
        if (kept.empty()) return;
    } else {
        // Without a query the reload runs directly on the GUI thread, so the records counted below
        // are already the new ones.
        reloadGallery();
    }
    if (focus) {
        const int n = int(gallery->records.size());
        if (n >= 1) {
            // Aims at the image that moves into the place of a deleted block. With rows 3 to 5
            // selected and the focus on 5, the target is 5 - 3 + 1 = 3, which is the old row 6.
            // Deleting the last of ten images gives 9, and the clamp makes it 8.
            const int target = std::clamp(*focus - k + 1, 0, n - 1);
            gallery->selectOnly(target);
        }
    }
    updateSelectionStatus(std::nullopt);
}

// View life cycle.

void LibViewController::applyColors() {
    // The scheme is told from the lightness of the window's background. The toolbar and the
    // tooltip stay dark in both schemes; only the progress strip and the body turn light.
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const auto fill = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    fill(vProgressHolder, dark ? QColor::fromRgbF(0.2f, 0.24f, 0.3f) : QColor::fromRgbF(0.9f, 0.95f, 0.98f));
    fill(boxToolbar, dark ? QColor::fromRgbF(0.15f, 0.16f, 0.16f) : QColor::fromRgbF(0.16f, 0.16f, 0.17f));
    fill(boxTooltip, dark ? QColor::fromRgbF(0.12f, 0.13f, 0.13f) : QColor::fromRgbF(0.22f, 0.23f, 0.24f));
    // The body; the popover's frame around it keeps the dark ground of the coloured view.
    fill(this, dark ? QColor::fromRgbF(0.19f, 0.2f, 0.2f) : QColor::fromRgbF(0.98f, 0.98f, 0.98f));
}

void LibViewController::showEvent(QShowEvent* event) {
    CtrlColoredPopoverView::showEvent(event);
    applyColors();
    hideTooltip();
    const bool small = Settings::shared().libPopoveerSize() == QLatin1String("small");
    // Setting the size also lays the gallery out again, so it is skipped when the size already
    // fits. The screen's height is part of the comparison, as the popover may open on another
    // screen than last time.
    if (size() != popoverSize(small, availableHeight())) applyPopoverSize();
    {
        const QSignalBlocker block(btnPopoverSize);
        btnPopoverSize->setChecked(!small);
    }
    const QString layout = Settings::shared().libLayout();
    // The numbers are the positions in the list built by buildViews. "medium" and values that are
    // not known here both select Medium.
    ddlLayout->setCurrentIndex(layout == QLatin1String("list")       ? 0
                               : layout == QLatin1String("square80") ? 1
                               : layout == QLatin1String("large")    ? 3
                                                                     : 2);
    // The filter sees the keys of the whole application, so it is installed only while the library
    // is shown. The flag keeps a second show event from installing it again.
    if (!keyMonitor) {
        qApp->installEventFilter(this);
        keyMonitor = true;
    }
}

void LibViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimizing; the library then
    // counts as still open and keeps its key filter.
    if (event->spontaneous()) return;
    Telemetry::shared().event(QStringLiteral("lib:hide"));
    hideTooltip();
    panelPreview->hide();
    if (keyMonitor) {
        qApp->removeEventFilter(this);
        keyMonitor = false;
    }
}

// Handles two kinds of events: resizes and mouse presses of the gallery's viewport, and key
// presses anywhere in this window. Returning true stops an event, and false lets it go on to its
// receiver.
bool LibViewController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == cvGallery->viewport() && type == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The layout depends on the width, so a change of height alone needs no new one.
        if (resize->oldSize().width() != resize->size().width() && gallery) {
            gallery->relayout();
            gallery->reload();
        }
        return false;
    }
    if (watched == cvGallery->viewport() && type == QEvent::MouseButtonPress && gallery) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = cvGallery->indexAt(mouse->position().toPoint());
        if (index.isValid() && mouse->button() == Qt::LeftButton) {
            const bool shift = mouse->modifiers().testFlag(Qt::ShiftModifier);
            // A Shift-click selects the rows that shouldSelect returns, and the press is stopped
            // here, as the view's own handling would change that selection again. A click without
            // Shift goes on to the view, after shouldSelect has been told of it unless Ctrl is
            // down.
            if (shift && gallery->lastSelectedItem >= 0) {
                const std::vector<int> rows = gallery->shouldSelect({index.row()}, true);
                for (int r : rows)
                    gallery->selectRange(r, r, true);
                cvGallery->setFocus();
                return true;
            }
            if (!mouse->modifiers().testFlag(Qt::ControlModifier))
                gallery->shouldSelect({index.row()}, false);
        }
        return false;
    }
    if (type != QEvent::KeyPress || !keyMonitor) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Once per key: at the focused widget (or the window without one), not again as the key
    // travels up to the parents.
    QWidget* focused = QApplication::focusWidget();
    if (!widget || widget->window() != window() || (focused ? widget != focused : !widget->isWindow()))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys without a counterpart in the application's own key events are left to Qt.
    const auto evt = keyEvtFromQt(*key);
    if (!evt) return false;
    QWidget* before = QApplication::focusWidget();
    if (handleKeyDown(*evt)) return true;
    // The focus moved to the search field: the typed character goes there too.
    if (before != tbSearch && tbSearch->hasFocus() && watched != tbSearch) {
        // The key was on its way to another widget, so a copy goes to the field and the original
        // is stopped. The copy passes through this filter as well, but by then the field had the
        // focus beforehand, so it isn't sent a second time.
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                       key->count());
        QCoreApplication::sendEvent(tbSearch, &copy);
        return true;
    }
    return false;
}

} // namespace glimra
