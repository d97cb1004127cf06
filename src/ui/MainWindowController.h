#pragma once

#include <QMainWindow>
#include <QPointer>

class QCloseEvent;

namespace glimra {

// The editor window. The canvas, toolbars and panels fill it in; it already carries the
// notice view that the notices borrow.
class MainWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowController(QWidget* parent = nullptr);
    ~MainWindowController() override;

    // The notice content: a listener covering it, holding the colour swatch, the icon,
    // the title and message and the action button.
    QPointer<QWidget> viewNotification;

    // Closing the editor hides it; the application stays in the tray.
    std::function<void()> onCloseRequest;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildNoticeView();
};

} // namespace glimra
