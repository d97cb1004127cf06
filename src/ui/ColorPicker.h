#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QColorDialog;
class QFrame;
class QPushButton;
class QWidget;

namespace glimra {

class CtrlColorButton;

// The colour popover of the option bar: eight swatches in rows of four (the fourth is the
// user's custom colour) and a "Custom" button that opens the colour dialog.
class ColorPicker {
public:
    ColorPicker();
    ~ColorPicker();

    QFrame* popover;     // a popup: clicks elsewhere close it
    QWidget* controller; // the popover's content
    QPointer<CtrlColorButton> launcher;
    std::vector<CtrlColorButton*> swatches;
    std::function<void(const QColor&)> callback;
    QString colorConsumer;
    QStringList colors;
    QPointer<QColorDialog> macColorPanel;
    QPushButton* customButton = nullptr;

    static const QStringList& builtInPalette();
    static constexpr int swatchSize = 24;

    void buildSwatches();
    void setColors(const QStringList& colors, const QString& consumer);
    void show(CtrlColorButton* launcher, const QString& consumer, bool direct,
              std::function<void(const QColor&)> callback);
    void onClick(CtrlColorButton* sender);
    void onCustomButtonClick();
    void openColorPanel();
    void macColorPicked(const QColor& color);
    // The window the colour dialog belongs to (the editor); the launcher's window when unset.
    std::function<QWidget*()> editorWindow;
};

} // namespace glimra
