#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace glimra {

class BackdropViewController;
class CtrlColorButton;
class CtrlHelper;
class CtrlTooltippedSegments;
class ColorPicker;
class MainMenu;
class MainWindowController;
class OutputRoad;
class HubOutput;
class ShotView;
class cellSliderSize;

// The editor's content: the canvas with its floating panels (option bar, zoom, colour,
// pixels with the resize dialog, help and tooltip), the main menu's image commands, and the
// hub's part of loading a screenshot into the canvas.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(MainWindowController& window);
    ~ViewController() override;

    ShotView* shotView() const { return view; }
    QWidget* contentView() const { return container; }
    OutputRoad& road() { return *outputRoad; }
    HubOutput& output() { return *hubOutput; }
    // The backdrop side panel floating over the canvas.
    BackdropViewController* backdropViewController = nullptr;

    // The main menu's actions and their validation.
    MainMenu* mainMenu = nullptr;

    // The welcome overlay over the empty canvas, until the first image.
    QWidget* introView = nullptr;
    QPushButton* btnStartup = nullptr;
    QPushButton* btnSetupHotkeys = nullptr;
    QWidget* introStandard = nullptr;
    // Names the capture hotkeys as they are set now.
    QLabel* introText = nullptr;
    QWidget* introNewVersion = nullptr;
    QPushButton* btnIntroNewVersion = nullptr;
    QPushButton* btnIntroNextTime = nullptr;
    void runAtStartup();
    void setupHotkeys();
    void clickIntroNewVersion();
    void clickIntroNextTime();
    // The editor is on screen: reports how long the full-screen hotkey took to show it.
    void viewDidAppear();
    void imgLoaded();
    static constexpr int autostartCheckMs = 100;

    // Panels.
    std::unique_ptr<ColorPicker> colorPicker;
    QPointer<CtrlHelper> svEditor;
    cellSliderSize* sliderSize = nullptr;
    CtrlTooltippedSegments* scLineType = nullptr;
    CtrlTooltippedSegments* scArrowType = nullptr;
    QToolButton* btnArrowStyle = nullptr;
    CtrlTooltippedSegments* scConcealType = nullptr;
    CtrlColorButton* btnColor = nullptr;
    CtrlTooltippedSegments* scRulerPixels = nullptr;
    QToolButton* btnTransparency = nullptr;
    QToolButton* btnGIF = nullptr;
    CtrlTooltippedSegments* scFill = nullptr;
    CtrlTooltippedSegments* scShape = nullptr;
    CtrlTooltippedSegments* scShapeCorrection = nullptr;
    QLabel* labelZoom = nullptr;
    QPointer<CtrlHelper> ctrlHelperZoom;
    QPointer<CtrlHelper> ctrlHelperPixels;
    QPointer<CtrlHelper> ctrlHelperColor;
    QPointer<CtrlHelper> ctrlHelperTooltip;
    QPointer<CtrlHelper> ctrlHelperHelp;
    QLabel* labelTooltip = nullptr;
    QLabel* labelTooltipKey = nullptr;
    QComboBox* ddlColorFormat = nullptr;
    QCheckBox* swPixelsPoints = nullptr; // on: sizes in points; off: real pixels
    QLineEdit* txtWidth = nullptr;
    QLineEdit* txtHeight = nullptr;
    CtrlTooltippedSegments* scSizes = nullptr;

    // The option bar's code tables: segment i of a control sends entry i.
    static const QStringList lineCodes, arrowCodes, concealCodes, rulerCodes, fillCodes, shapeCodes,
        correctionCodes;
    static constexpr double sizePresets[6] = {0.25, 0.33333333333, 0.5, 1.0, 2.0, 4.0};
    static constexpr int maxResizeWidth = 22000;
    static constexpr int muteDelayMs = 300;

    // A panel that is showing or shown.
    static bool isPanelShown(const CtrlHelper* panel);
    void showTooltip(const QString& text, int x);
    bool isAnyHelperVisible() const;
    bool hideHelpers();
    // Hides the backdrop panel and the colour panel it may have opened; false when it was hidden.
    bool hideBackdropPanel();
    void changeColorFormat(int index);
    void changeRealPixels(bool pointsOn);
    void fillResizeFields();
    void controlTextDidChange(QLineEdit* field);
    void selectSize(int segment);
    void markSizePreset(int w);
    void clickResize();
    // The canvas size the resize dialog works on, image pixels.
    QSize resizeCanvas() const;

    // Option bar.
    void updateEditorPanel(const QString& name);
    void muteEditorPanel();
    void showSegValue(CtrlTooltippedSegments* control, const QString& key, const QStringList& codes);
    void setSegValue(CtrlTooltippedSegments* control, const QString& key, const QStringList& codes);
    void editorUnselect();
    void editorSetSize();
    void editorChangeArrowStyle();
    void editorSetTransparency();
    void editorGIF();
    void editorPickColor(bool direct);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainMenu();
    void installEditing();
    void buildPanels();
    void buildIntro();
    void updateIntroText();
    void buildOptionBar();
    void placePanels();
    void fitLoadedImage(bool fullLoad);
    bool fitWhenShown = false;
    bool fullLoadPending = false;

    MainWindowController& window;
    QWidget* container; // the window's content: the canvas with the panels over it
    ShotView* view;     // a child of the container
    std::unique_ptr<HubOutput> hubOutput;
    std::unique_ptr<OutputRoad> outputRoad;
};

} // namespace glimra
