#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;

namespace glimra {

class CtrlRadioImage;

// The general preferences: the background of window captures, the save format, the scrolling
// capture's limits, launch at login, the screenshot folder and what follows a capture. Every
// control writes its setting the moment it changes; the pane reads them all back whenever it
// is shown, so changes made from the menu or by URL commands show up.
class PrefViewController : public QWidget {
    Q_OBJECT
public:
    explicit PrefViewController(QWidget* parent = nullptr);

    QPointer<CtrlRadioImage> riWallpaper;
    QPointer<CtrlRadioImage> riTransparent;
    QPointer<CtrlRadioImage> riSolid;
    QPointer<CtrlRadioImage> riTrimmed;
    QPointer<QLineEdit> tfSolidColor;
    QPointer<QLabel> labelSolidColor;
    QPointer<QRadioButton> rbSaveFormatPNG;
    QPointer<QRadioButton> rbSaveFormatAuto;
    QPointer<QCheckBox> cbDownscale;
    QPointer<QLineEdit> tfScrollingMax;
    QPointer<QSlider> slScrollingSpeed;
    QPointer<QCheckBox> cbLunchAtStartup;
    QPointer<QPushButton> btnSaveFolder;
    QPointer<QRadioButton> rbAreaEditor;
    QPointer<QRadioButton> rbAreaPreview;
    QPointer<QComboBox> ddlThumbnailClosing;
    QPointer<QCheckBox> cbAfterGrabShow;
    QPointer<QCheckBox> cbAfterGrabCopy;
    QPointer<QCheckBox> cbAfterGrabSave;
    QPointer<QToolButton> btnHelpSaveFormat;
    QPointer<QToolButton> btnHelpWindowBG;

    void syncControls();

    void riWinBackground(QAbstractButton* sender);
    void updateSolidColor(QWidget* sender);
    void clickSaveFolder(QWidget* sender);
    void changeSaveFormat(QWidget* sender);
    void changeDownscale(QWidget* sender);
    void updateScrollingMax(QWidget* sender);
    void updateScrollingSpeed(QWidget* sender);
    void updateLunchAtStartup(QWidget* sender);
    void updateAfterGrabShow(QWidget* sender);
    void updateAfterGrabCopy(QWidget* sender);
    void updateAfterGrabSave(QWidget* sender);
    void changeAreaCropBehavior(QWidget* sender);
    void selectThumbnailClosing(QWidget* sender);
    void helpSaveFormat(QWidget* sender);
    void helpWindowBG(QWidget* sender);

    // "#RRGGBB" for a typed colour: "#" dropped anywhere, upper case, blanks and tabs trimmed
    // at the ends, then exactly six hex digits; nothing otherwise.
    static std::optional<QString> solidColorText(const QString& typed);
    // The help popover beside `sender`, and its usage event.
    static void showHelp(QWidget* sender, const QString& tag, const QString& text);
    // The screenshot folder chooser of the hub; `whenReady` runs after a folder was chosen.
    static void selectDefaultFolder(std::function<void(const QString& folder)> whenReady);

    static constexpr int scrollingMaxLowest = 10;
    static constexpr int scrollingMaxHighest = 400000;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QButtonGroup* formatGroup = nullptr;
    QButtonGroup* areaGroup = nullptr;
};

} // namespace glimra
