#pragma once

#include <QObject>

#include <memory>

namespace glimra {

class BackdropViewController;
class MainWindowController;
class OutputRoad;
class HubOutput;
class ShotView;

// The editor's content: the canvas inside the editor window, the main menu's image commands,
// and the hub's part of loading a screenshot into the canvas.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(MainWindowController& window);
    ~ViewController() override;

    ShotView* shotView() const { return view; }
    OutputRoad& road() { return *outputRoad; }
    HubOutput& output() { return *hubOutput; }
    // The backdrop side panel floating over the canvas.
    BackdropViewController* backdropViewController = nullptr;

    void menuSave();
    void menuSaveAs();
    void menuCopy();
    void menuPrint();
    void menuUpload();
    void menuOpen();
    void menuUndo();
    void menuRedo();
    void menuQuit();
    void menuZoomIn();
    void menuZoomOut();
    void menuZoomToFit();
    void menuZoomTo100();
    void menuZoomToSelection();
    void menuSelectionTopLeft();
    void menuSelectionBottomRight();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainMenu();
    void installEditing();
    void fitLoadedImage(bool fullLoad);
    bool fitWhenShown = false;
    bool fullLoadPending = false;

    MainWindowController& window;
    ShotView* view; // a child of the window
    std::unique_ptr<HubOutput> hubOutput;
    std::unique_ptr<OutputRoad> outputRoad;
};

} // namespace glimra
