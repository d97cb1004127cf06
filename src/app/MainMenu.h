#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;

namespace glimra {

class ViewController;

// The editor window's main menu: its actions record where they came from (their key
// equivalent or a click) and call the hub, and validation enables them for the editor's state.
class MainMenu : public QObject {
    Q_OBJECT
public:
    MainMenu(QMainWindow& window, ViewController& content);
    ~MainMenu() override;

    // The method text of an action: its key equivalent gives "shortcut:keyEquivalent" (drawing
    // tools "hotkey:keyEquivalent"), anything else `clicked`.
    static QString methodText(bool byKey, const QString& clicked, bool drawingTool = false);

    // Whether an item is enabled now; `apply` sets every item to it.
    bool validate(const QAction* action) const;
    // `clipboardToo`: also the item that depends on what the clipboard holds.
    void validateAll(bool clipboardToo = false);

    // The product site's page at `path`; nothing when no site is configured.
    static std::optional<QUrl> helpUrl(const QString& path);
    // Opens a web page; tests replace it.
    std::function<void(const QUrl& url)> openPage;

    // Items by their action name ("menuSave", "menuUncrop", ...).
    QAction* action(const QString& name) const { return actions.value(name); }
    QMenu* zoomMenu = nullptr;
    QMenu* drawMenu = nullptr;

    // The uncrop command with the key state it leaves behind.
    void menuUncrop(const QString& method);
    void openHelp(const QString& path, const QString& page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, const QString& name, const QString& title, const QKeySequence& keys,
                 std::function<void(bool byKey)> run);
    void buildFile(QMenu* menu);
    void buildEdit(QMenu* menu);
    void buildImage(QMenu* menu);
    void buildZoom(QMenu* menu);
    void buildDraw(QMenu* menu);
    void buildSettings(QMenu* menu);
    void buildHelp(QMenu* menu);
    bool editorIsKey() const;

    QMainWindow& window;
    ViewController& content;
    QHash<QString, QAction*> actions;
    // The action whose key equivalent is being delivered; the next trigger of it is by key.
    QPointer<QAction> keyTriggered;
};

} // namespace glimra
