#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QToolButton;

namespace glimra {

// The less common preferences: the main text-recognition language (of those Tesseract has
// installed), line breaks in recognised text, the editor on top, zoom and scrolling
// directions, the larger editor, what Escape does, telemetry, URL commands, the tray icon and
// the intro, and the kind of notification. Each control writes its setting at once.
class PrefAdvancedViewController : public QWidget {
    Q_OBJECT
public:
    explicit PrefAdvancedViewController(QWidget* parent = nullptr);

    QPointer<QComboBox> ddlPrimaryOCR;
    QPointer<QCheckBox> cbRemoveBreaksOCR;
    QPointer<QCheckBox> cbAlwaysOnTop;
    QPointer<QCheckBox> cbReverseScroll;
    QPointer<QCheckBox> cbReverseAutoscroll;
    QPointer<QCheckBox> cbLargerWindow;
    QPointer<QCheckBox> cbEscCopy;
    QPointer<QCheckBox> cbEscSave;
    QPointer<QCheckBox> cbTelemetry;
    QPointer<QCheckBox> cbHideMenubar;
    QPointer<QCheckBox> cbHideSplash;
    QPointer<QComboBox> ddlNotificationType;
    QPointer<QCheckBox> cbDeeplinks;
    QPointer<QToolButton> btnHelpReverseAutoscroll;
    QPointer<QToolButton> btnHelpLargerWindow;
    QPointer<QToolButton> btnHelpHideMenubar;

    void syncControls();

    void updatePrimaryOCR(QWidget* sender);
    void updateRemoveBreaksOCR(QWidget* sender);
    void updateAlwaysOnTop(QWidget* sender);
    void updateHideMenubar(QWidget* sender);
    void updateHideSplash(QWidget* sender);
    void updateReverseScroll(QWidget* sender);
    void updateReverseAutoscroll(QWidget* sender);
    void helpReverseAutoscroll(QWidget* sender);
    void updateLargerWindow(QWidget* sender);
    void helpLargerWindow(QWidget* sender);
    void helpHideMenubar(QWidget* sender);
    void updateEscCopy(QWidget* sender);
    void updateEscSave(QWidget* sender);
    void updateNotificationType(QWidget* sender);
    void updateDeeplinks(QWidget* sender);
    void updateTelemetry(QWidget* sender);

    // Fills the language menu from the installed recognition languages and selects the
    // stored one (only when the pane is made).
    void fillLanguages();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace glimra
