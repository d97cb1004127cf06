#pragma once

#include "ui/CtrlToolbar.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <vector>

class QCloseEvent;
class QFrame;
class QLabel;
class QToolBar;
class QToolButton;

namespace glimra {

class CtrlDragOut;
class CtrlLogoSnake;
class CtrlTooltippedSegments;
class ViewController;

// The editor window and its title-bar chrome: the tool toolbar, the export and selection
// segments, the crop and update buttons, the drag-out handle and the three info boxes. It
// routes the window's keys to the canvas and keeps no editing state of its own.
class MainWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowController(QWidget* parent = nullptr);
    ~MainWindowController() override;

    // One row of the editor's tool table. `needs` names the object class the tool creates or
    // relies on; the tool is offered only when that class is part of this build.
    struct Tool {
        QString title;
        QString image;
        QString needs;
    };
    static const std::vector<Tool>& toolTable();
    // The tools this build offers, in table order.
    static std::vector<CtrlToolbar::Item> availableTools();

    QToolBar* toolbarMain;
    CtrlToolbar* toolbarInstruments;
    QToolButton* btnUpdate;
    QLabel* labelZoom;
    QLabel* labelSize;
    QLabel* labelColor;
    QLabel* labelSizeDescription;
    QFrame* boxColor;
    QFrame* boxZoom;
    QFrame* boxSize;
    QWidget* viewInfoGroup;
    CtrlTooltippedSegments* scExportButtons;
    QToolButton* btnCrop;
    CtrlTooltippedSegments* scSelectionButtons;
    CtrlDragOut* btnDragOut;
    // The logo, with its hidden game.
    CtrlLogoSnake* imgToolbarLogo = nullptr;

    // The notice content: a listener covering it, holding the colour swatch, the icon,
    // the title and message and the action button.
    QPointer<QWidget> viewNotification;
    // The window's content controller; set by it.
    QPointer<ViewController> content;

    // Closing the editor hides it; the application stays in the tray.
    std::function<void()> onCloseRequest;
    // Whether a newer version waits, and offering it; installed by the updater.
    std::function<bool()> isUpdateAvailable;
    std::function<void(const QString& method)> suggestAutoupdate;
    // Pins the current screenshot; installed by the pinned windows.
    std::function<void()> pinImage;

    // Fills the tool toolbar with the tools this build offers, the crop tool selected.
    void installTools();
    void onToolClick(QObject* sender, const QString& title);
    void setSelectionMode(const QString& mode);
    void updateInfoBoxes(int zoomPercent, const QString& size, const QString& caption,
                         const QString& colorText, const QColor& color);
    void updateColorBoxWidth();
    void wireTooltips();
    void routeKeyDown(QKeyEvent* event);
    // On every resize of the window. The canvas refits itself on its own resize; this keeps
    // the title bar in step: below `logoMinWidth` points there is no room for the logo.
    void updateViewport();
    static constexpr int logoMinWidth = 920;
    void showUpdateButton(bool shown);

    void scExportClick(int segment);
    void scSelectionClick(int segment);
    void clickBtnCrop();
    void clickBtnUpdate();
    void colorBoxClicked();
    void sizeBoxClicked();
    void zoomBoxClicked();

    // The title bar's state: "tools", "selection" or "object".
    QString titleBarState() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void buildNoticeView();
    void buildTitleBar();
    QFrame* infoBox(const QString& name, std::function<void()> clicked);
    std::vector<std::pair<QObject*, std::function<void()>>> boxClicks;
    QString barState = QStringLiteral("tools");
};

} // namespace glimra
