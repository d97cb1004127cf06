#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QAbstractButton;
class QAction;
class QColorDialog;
class QComboBox;
class QFrame;
class QImage;
class QMenu;
class QPushButton;
class QSlider;
class QTabBar;
class QToolButton;
class QWidget;

class QScrollArea;

namespace glimra {

class CtrlHelper;
class CtrlRadioImage;
class CtrlWrappedStack;

// What is made of a new custom backdrop image before it is shown: the files it is kept in (or
// why it is not kept) and its average colour.
struct PreparedBackdrop {
    QString full;                // the full-size JPEG; "" when it is not saved
    const char* error = nullptr; // the error log entry of a failure that refuses the image
    bool noFolder = false;       // no data folder: the image is used without files
    std::optional<QColor> average;
};

// The backdrop side panel floating over the editor canvas: mode tabs (solid, gradient, image)
// with their swatches, sliders for padding, shadow, inset, the two radii and blur, gradient
// type, aspect presets, custom colours and custom images. It edits `Backdrop::c`, asks the
// backdrop to render and takes undo snapshots; every control is re-derived from the
// configuration by `updateControls`.
class BackdropViewController : public QObject {
    Q_OBJECT
public:
    explicit BackdropViewController(QObject* parent = nullptr);
    ~BackdropViewController() override;

    // Builds the panel over `host` (hidden, 20 points below its top and inside its right edge)
    // and connects it to the backdrop, the undo history, the viewport and the drop target.
    static BackdropViewController* embed(QWidget& host, QObject* owner);

    QPointer<CtrlRadioImage> customColorSwatch;
    QPointer<CtrlRadioImage> customGradSwatch;
    int customImagesLimit = 6;
    // What each image swatch stands for, by tag: "wallpaper" or a full-size file path.
    QStringList imageLib;
    // Which colour the colour panel is editing: "solid", "gradFrom" or "gradTo".
    QString macPickerType = QStringLiteral("solid");
    QSlider* sliderPadding = nullptr;
    QSlider* sliderShadow = nullptr;
    QSlider* sliderInset = nullptr;
    QSlider* sliderOuterRadius = nullptr;
    QSlider* sliderInnerRadius = nullptr;
    QSlider* sliderBlur = nullptr;
    QTabBar* tabMode = nullptr;
    QComboBox* ddlGradientType = nullptr;
    QPushButton* btnRandomize = nullptr;
    QPushButton* btnReverse = nullptr;
    QPushButton* btnAutocrop = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnReset = nullptr;
    // A pull-down: its face shows the current choice, its menu the presets.
    QToolButton* ddlAspect = nullptr;
    QMenu* menuAspect = nullptr;
    CtrlWrappedStack* wsGradients = nullptr;
    // The panel's contents scroll inside it when the editor is short.
    QPointer<QScrollArea> panelScroll;
    QWidget* groupColormix = nullptr;
    QWidget* groupSolid = nullptr;
    CtrlWrappedStack* wsSolids = nullptr;
    QWidget* groupImage = nullptr;
    CtrlWrappedStack* wsImages = nullptr;
    QFrame* boxCustomGrad = nullptr;
    QPushButton* btnGradFrom = nullptr;
    QPushButton* btnGradTo = nullptr;
    QPushButton* btnCustomGradOk = nullptr;
    QList<QVariantMap> gradTemplates;
    QList<QVariantMap> solidTemplates;

    static constexpr int moreTag = 888;
    // Slider positions per unit of the shown value.
    static constexpr int sliderScale = 100;

    CtrlHelper* view() const;
    QColorDialog* colorPanel() const;

    void updateControls();
    void updateTab();
    bool isCurrentTemplate(const QVariantMap& tpl) const;

    // Slider, tab and pop-up actions; `v` is the slider's shown value.
    void slidePadding(double v);
    void slideShadow(double v);
    void slideInset(double v);
    void slideOuterRadius(double v);
    void slideInnerRadius(double v);
    void slideBlur(double v);
    void clickAutocrop();
    void tabPickMode();
    void pickGradientType();
    void pickAspect(QAction* item);
    void clickReverse();
    void clickRandomize();
    void clickGradFrom();
    void clickGradTo();
    void clickCustomGradOk();
    void clickOk();
    void clickReset();

    // Swatch stacks and custom colours.
    void buildSwatches();
    CtrlRadioImage* makeMoreButton(void (BackdropViewController::*action)(QAbstractButton*));
    void selectSwatch(const QString& list, std::optional<int> tag, CtrlRadioImage* button);
    void storeCustomColors();
    void hideCustomGradBox();

    // Swatch actions.
    void onGradientClick(QAbstractButton* sender);
    void onSolidClick(QAbstractButton* sender);
    void onImageClick(QAbstractButton* sender);
    void macColorPicked(const QColor& color);
    void openColorPanel(const QString& colorText);
    void closeColorPanel();
    void applyCustomColor(const QString& colorText);
    void applyCustomGradient();

    // Custom backdrop images.
    bool loadNewFile(const QString& file, const QString& method);
    // The same with the file's image already read and, for `files`, saved (a drop does both in
    // the background, with `prepareCustomImage`).
    bool loadNewImage(const QImage& bitmap, const QString& method);
    bool loadNewImage(const QImage& bitmap, const PreparedBackdrop& prepared, const QString& method);
    // Saves the full-size and the thumbnail JPEG of a new custom image and measures its average
    // colour; any thread.
    static PreparedBackdrop prepareCustomImage(const QImage& bitmap);
    void scanCustomImages();
    void scanAndLoadCustomImages();
    void reloadImageSwatches();
    void deleteCustomImage(QAction* sender);
    static void deleteOlderBdrFiles(const QString& folder, const QString& prefix, int limit);
    // The per-user application data folder, made when missing; "" when there is none.
    static QString appSupportFolder();
    // The thumbnail size that covers 114 x 76 pixels keeping the image's proportions.
    static QSize thumbnailSize(const QSize& image);

    // The editor's side: show the panel (growing the window to make room), bring it in line
    // after an undo or redo, and hide it at once when a new screenshot arrives.
    void showBackdropPanel();
    void syncBackdropPanel();
    void hidePanelNow();
    // Width in points while the panel is on screen, else 0.
    double panelWidth() const;

    // Shown value of a slider, and setting it without running its action.
    static double sliderValue(const QSlider* slider);
    static void setSliderValue(QSlider* slider, double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ImageEntry {
        int tag = 0;
        bool wallpaper = false;
        QString path;
        QImage thumbnail;
    };
    static std::vector<ImageEntry> readImageEntries(const QStringList& lib);
    static QStringList listCustomImages(const QString& folder, bool& listed);
    void installImageSwatches(const std::vector<ImageEntry>& entries);
    void viewDidLoad();
    void buildView();
    void placePanel();
    // The height the panel's content takes on its tallest tab.
    int tallestContentHeight() const;
    void redrawNow();
    void renderAfterSlider(bool refit);
    QSlider* addSlider(const QString& title, double maximum, void (BackdropViewController::*action)(double));
    bool syncing = false;
    bool scanStarted = false;

    QPointer<CtrlHelper> vPanel;
    QPointer<QWidget> host;
    QPointer<QColorDialog> colorDialog;
};

} // namespace glimra
