#pragma once

#include "core/KeyEvt.h"
#include "library/GrabData.h"
#include "ui/CtrlColoredPopoverView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace glimra {

class CtrlButtonHover;
class CtrlToolbar;
class GalleryDelegate;
class GalleryItemView;
class GalleryView;
class QuickLookWinController;

// The screenshot library window: the capture toolbar, the search, the gallery, the messages
// of its empty, loading and indexing states and the status line. Shown in the tray's popover.
class LibViewController : public CtrlColoredPopoverView {
    Q_OBJECT
public:
    explicit LibViewController(QWidget* parent = nullptr);
    ~LibViewController() override;

    // The window attached to the library, if any (the save path reloads its gallery).
    static LibViewController* attached();

    void attachLibrary();
    void initIndex();
    void rescan();
    void offerNewImages(int count);
    void showIndexingStart();
    void updateIndexing(int processed, int total, const QString& eta, bool canceled);
    void showIndexingFinishing();
    void progressAction();
    void showBigMessage(const QString& icon, const QString& text, const QString& button,
                        std::function<void()> action);
    void updateEmptyState();
    void updateSelectionStatus(const std::optional<QString>& text);
    void updateVisibility();
    std::optional<int> focusedIndexPath() const;
    void reloadGallery();
    void selectItem(const QString& filename);
    void applyPopoverSize();
    // The popover's size for the size setting on a screen `available` points high (0: unknown).
    static QSize popoverSize(bool small, int available);
    static QString formatCount(qint64 n);
    // The library's records not gone, capped at libLimit.
    static int libraryCount();

    void runToolbarItem(const QString& title);
    // The command word of a toolbar title: lower case, "capture" taken out, trimmed.
    static QString toolbarKey(const QString& title);
    void scheduleTooltip(const QString& title);
    void showTooltip(const QString& title);
    void hideTooltip();
    void search(const QString& text);
    // A query of nothing but spaces and tabs shows the whole library.
    static bool isBlankQuery(const QString& text);
    // The search field holds a query: the gallery shows its results.
    bool searchActive() const;
    void showSearchResults(const std::vector<LibObject>& results, int sequence);
    bool handleKeyDown(const KeyEvt& event);
    static bool isTypingKey(const QString& characters);
    void openSettings();
    void clickMore();
    void selectLayout(int index);
    void changePopoverSize(bool on);

    void itemAction(const QString& action, const QString& url, const QString& method, QWidget* sender);
    void deleteSelected(const QString& method);

    // "[n] images": the size part of one file's status, from its byte count.
    static QString sizeText(qint64 bytes);
    static QString dateText(qint64 ts);

    std::unique_ptr<GalleryDelegate> gallery;
    std::unique_ptr<QuickLookWinController> panelPreview;
    GalleryItemView* cellView = nullptr;
    const bool blindIndexing = true;
    // The popover showing this window; closed before captures and most item actions.
    std::function<void()> closePopover;
    // While false the popover stays open when it loses the keyboard (quick look is in front).
    std::function<void(bool transient)> setPopoverTransient;
    std::function<void()> messageAction;
    bool isLoading = false;
    bool isBigMsgOn = false;
    bool isSearching = false;
    bool keyMonitor = false;

    QFrame* boxToolbar = nullptr;
    CtrlToolbar* toolbarActions = nullptr;
    CtrlButtonHover* btnToolbarMore = nullptr;
    QToolButton* btnSettings = nullptr;
    QFrame* boxTooltip = nullptr;
    QLabel* txTooltip = nullptr;
    QLabel* txTooltipHotkey = nullptr;
    QLineEdit* tbSearch = nullptr;
    QWidget* vSearchHolder = nullptr;
    GalleryView* cvGallery = nullptr;
    QWidget* vSpinnerHolder = nullptr;
    QProgressBar* vSpinner = nullptr;
    QWidget* vProgressHolder = nullptr;
    QProgressBar* vProgressBar = nullptr;
    QProgressBar* vProgressInMsg = nullptr;
    QLabel* txProgressLabel = nullptr;
    QLabel* txProgressLeft = nullptr;
    QPushButton* btnProgressAction = nullptr;
    QLabel* txStatus = nullptr;
    QLabel* imgMessageIcon = nullptr;
    QWidget* vMessageHolder = nullptr;
    QLabel* txMessageLabel = nullptr;
    QPushButton* btnMessageAction = nullptr;
    QWidget* stackStatusIcons = nullptr;
    QComboBox* ddlLayout = nullptr;
    QToolButton* btnPopoverSize = nullptr;
    std::unique_ptr<QMenu> compactMenu;

    static constexpr int rescanSeconds = 1200;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int availableHeight() const;
    void buildViews();
    // The window's colours for a dark or a light desktop palette.
    void applyColors();
    void setupToolbar();
    void applyGallery(std::vector<LibObject> items);
    // The gallery for a query's results, or "Nothing found".
    void showFound(const std::vector<LibObject>& results);
    void showContextMenu(const QPoint& pos);
    QTimer* tmTooltip = nullptr;
    QTimer* debounceUnselect = nullptr;
    int searchSequence = 0;
    // The newest search asked for, read by the searches waiting on the global queue.
    std::shared_ptr<std::atomic<int>> latestSearch = std::make_shared<std::atomic<int>>(0);
    int shownSequence = 0;
};

} // namespace glimra
