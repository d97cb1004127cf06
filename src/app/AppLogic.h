#pragma once

#include "annotations/Rect.h"
#include "platform/ImageLoader.h"

#include <QByteArray>
#include <QColor>
#include <QCursor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QAction;
class QScreen;
class QTimer;
class QWidget;

namespace glimra {

class Announcer;
class BackdropViewController;
struct PreparedBackdrop;
class OutputRoad;
class PinWindowController;

// The hub: the editor window and the other windows, the current screenshot, the colour
// readout, the named cursors and the pinned windows. One instance, made on first use.
class AppLogic : public QObject {
    Q_OBJECT
public:
    static AppLogic& shared();
    // Deletes the shared hub (after background work that reads its pixels); the next shared()
    // makes a new one, as a new process would (tests).
    static void dropShared();
    AppLogic();
    ~AppLogic() override;

    QString colorDisplayString = QStringLiteral("#FFFFFF");
    QString colorCopyString = QStringLiteral("#FFFFFF");
    QColor colorValue = QColor::fromRgbF(1, 1, 1, 1);
    QString tempFolder;
    QHash<QString, QCursor> cursors;
    QString openedURL;
    std::optional<QImage> imgPrecompiled;
    std::optional<QImage> imgSource;
    // The raw pixel copy of the current screenshot: blue, green, red, alpha; rows from the
    // top, `bytesPerRow` apart. Guarded by `lockImageData`.
    QByteArray pixels;
    // A screen-sized buffer made ahead for the pixel copy, so the first screenshot does not
    // pay for fresh pages (under lockImageData).
    QByteArray pixelsSpare;
    int bytesPerRow = 0;
    QString latestVersion;
    QString currentCursor = QStringLiteral("default");
    std::optional<QDateTime> screenshotDate;
    QMap<QString, QString> metadata;
    std::function<void()> notificationAction;
    QPointer<QWidget> winMain;
    QPointer<QWidget> winPreferences;
    QPointer<QObject> wcPreview;
    QPointer<QScreen> lastActiveScreen;
    double lastActiveTime = 0;
    bool hideWhenExitFS = false;
    QString currentSelectionMode;
    bool cursorUpdating = true;
    QPointer<QWidget> winOverlay;
    std::mutex lockImageData;
    int saveAttempts = 0;
    std::optional<QString> folderWithAccessURL;
    QString lastOCROriginal;
    // The open pins by their window's identity; a pin lives as long as its entry.
    std::map<quintptr, std::unique_ptr<PinWindowController>> pins;

    // Installed by the owners of later subsystems.
    std::function<void()> versionCheckHook;                       // the version check
    std::function<void(const QString& folder)> createLibraryHook; // the screenshot library
    // The editor's part of a load; `keepHistory` for a step of the undo history itself.
    std::function<bool(const QImage& image, bool soft, bool keepHistory)> loadImageHook;
    // The editor's rendered screenshot cut to its selection; none for an empty selection.
    std::function<std::optional<QImage>()> selectedImageHook;
    std::function<bool(const QString& host, const QString& command, const std::optional<QString>& value,
                       const QMap<QString, QString>& parameters)>
        urlCommandHook; // commands beyond "show"; true when handled
    std::function<void(const QString& command, const std::optional<QString>& value)> companionHook;

    // What follows a capture. Absent (std::nullopt) means the after-capture settings decide.
    struct AfterGrab {
        bool copy = false;
        bool save = false;
        bool edit = false;
        bool thumbnail = false;
        bool upload = false; // carried, never acted on
        bool pin = false;
        bool operator==(const AfterGrab&) const = default;
    };

    // Installed by the editor's view controller: the output road's copy and quick save.
    std::function<void(bool selection, bool dontHide)> copyImageHook;
    std::function<void(bool quiet, bool dontHide)> saveImageHook;
    // The drop target over the backdrop margin, given the dropped file's image and the files
    // it was saved in (`BackdropViewController::prepareCustomImage`); installed by the backdrop
    // panel.
    std::function<bool(const QImage& bitmap, const PreparedBackdrop& files, const QString& method)>
        backdropDropHook;
    // Rescans and redraws the library gallery after its limit changed; installed by the library.
    std::function<void()> libraryRescanHook;
    // The preferences window; installed by its owner.
    std::function<void()> openPreferencesHook;
    std::function<void(const QString& tabWord)> openPreferencesTabHook;
    // The "Open Image" panel; tests replace it. Returns the chosen path or "".
    std::function<QString()> openImagePanelHook;

    static constexpr int versionCheckDelaySeconds = 300;
    // Seconds a "grab/delayed" URL may wait: longer than any sensible timer, short enough that a
    // forgotten one fires the same session.
    static constexpr double maxDelaySeconds = 3600;

    // Editor window.
    void showMainWindow();
    void hideMainWindow();
    void activate(int attempt);
    void sizeMainWindowToImage();
    // The height of the menu bar and the title bar's toolbar, which sit above the canvas.
    int mainWindowChrome() const;
    // The editor's content size in points for an image on a screen of `screen` points.
    static QSizeF contentSizeFor(const QSizeF& screen, const QSizeF& imagePixels, double dpr, bool large);
    void positionMainWindow();
    // `pointer`: where the panel's corner goes, when not at the pointer as it is now.
    void showPreview(const QImage& image, const QRectF& rect, std::optional<QPointF> pointer = std::nullopt);
    void showFirstHideHint();
    // Fits the zoom to a freshly loaded screenshot (a full load may prefer 0.8 over 0.5).
    void fitZoom(bool fullLoad);
    // Crops the screenshot to the crop tool's selection (objects keep their place on the
    // image) and ends the selection.
    void cropToSelection(bool dontRepaint);
    // Shows `absolute` (loaded image pixels from its top-left corner) of the loaded image;
    // false, reported, when that rectangle holds no pixel of it.
    bool cropAbsolute(const Rect& absolute);
    // Shows the crop selection's width and height as two ruler objects beside and below it,
    // and ends the selection.
    void imprintSelectionSize();
    // The viewport size chosen by the last sizing, in device pixels (empty before any).
    QSizeF sizedArea;

    // Editor tools and the title bar's status.
    void chooseDrawingTool(const QString& type, const QString& method);
    void selectCropTool();
    // Debounced: the title bar follows once the mode has held for a moment.
    void selectionStatusChanged(const QString& mode);
    void updateStatusBar();
    // The colour readout's texts in the current `colorFormat`, then the status.
    void updateColorStrings();
    // The colour readout follows the screenshot's pixel under the pointer (image point, y up).
    void identifyColor(bool darkest, double x, double y);
    // Sizes in real pixels (true) or points.
    void setRealPixels(bool realPixels);
    // Turns the selection into an erasing conceal object and ends the selection.
    void eraseSelection();
    // Turns the selection into a rectangle object and ends the selection.
    void selectionToRectangle();
    // Turns the selection into a blurring conceal object and ends it; false when none was made.
    bool blurSelection();
    // Gives the editor's key commands what they run in the hub.
    void installKeyCommands();
    // Shows the whole loaded image again with the former crop selected; false when nothing
    // was cropped or there is no screenshot.
    bool uncrop();
    // Flattens objects and backdrop into the screenshot's pixels.
    void rasterize();
    // The canvas pointer by name (the crop tool's, the objects' and the router's names).
    void setCursor(const QString& cursor);
    // Puts a text on the clipboard, hides the editor and says so; an empty text does nothing.
    void copyText(const QString& text, const QString& title, const QString& message,
                  const std::optional<QColor>& color);
    // Works out the title bar's mode from the editor's state and pushes it.
    void applySelectionStatus();
    // The main menu's "Add Capture" item, enabled while there is no crop selection.
    QPointer<QAction> miInsert;
    // Shows `realPixels` on the editor's pixels/points switch (on: points).
    void syncRealPixelsSwitch();
    // The title bar waits longer for a selection, which changes on every drag step.
    static constexpr int selectionStatusDelayMs = 130;
    static constexpr int otherStatusDelayMs = 10;
    static constexpr double identifyColorLimitMs = 10;

    // Capture road.
    void grabScreenshot(const QString& mode, const QString& method, const std::optional<AfterGrab>& then);
    void finishGrab(const QString& mode, const std::optional<QString>& method, const QImage& image,
                    const std::optional<AfterGrab>& then);
    void performAfterGrab(const AfterGrab& then, const QString& method);
    // Where the pointer was when the capture that a question interrupted ended; the preview
    // belongs there, not where the question was answered.
    std::optional<QPointF> pointerAtGrab;
    std::function<void()> delayedGrabClosure(const QString& method, const std::optional<AfterGrab>& then);
    // The delay of "grab/delayed": the value as a C-locale number, 3 s when it is none, bounded
    // to 0 ... maxDelaySeconds.
    static double delaySeconds(const std::optional<QString>& value);
    void grabDelayed(double seconds, const QString& method, const std::optional<AfterGrab>& then);
    void grabScrolling(int direction, const QString& method, const std::optional<AfterGrab>& then);
    void grabScrollingManual(const QString& method, const std::optional<AfterGrab>& then);
    // Whether a capture waits on the user (a selection, a scrolling capture) or is being taken.
    static bool captureInProgress();
    // Runs `then` now, or once no capture waits on the user and the screen it covered is drawn
    // again.
    static void whenNoCaptureWaits(std::function<void()> then);
    // Set once the app was asked to quit (a menu, the editor's quit, a signal): from then on no
    // capture starts, and nothing handed over is carried out.
    bool quitting = false;
    // Quits as the menus do; the editor's windows are asked first.
    void terminate();
    // False, with the editor shown and the alert titled so, when the screen may not be read.
    bool hasRecordingPermission(const QString& alertTitle);
    // Text recognition: a fresh area of the screen, or the editor's selection (or whole shot);
    // the text goes to the clipboard.
    void instantOCR(const QString& method);
    void recognizeText();
    void handleRecognizedText(const QString& text);
    void copyRecognizedText(const QString& text, bool withBreaks);
    // Every run of line feeds becomes one space; nothing else changes.
    static QString removeLineBreaks(const QString& text);
    // The notice's one-line form of a recognised text, shortened past 120 characters.
    static QString recognizedTextPreview(const QString& text);
    void appendCapture();
    bool gotoUploads(const QString& method);

    // Output and network.
    void uploadImage();
    void printImage();
    void newVersionFound(const QString& latest);
    void handleCompanionCommand(const QString& command, const std::optional<QString>& value);
    // The editor's output road; nothing before the editor window exists.
    OutputRoad* outputRoad() const;
    // The server's announcement, shown at the top of the editor.
    std::unique_ptr<Announcer> psa;
    // Turns the backdrop on, unless the capture already carries the window's own background.
    void switchBackdrop(const QString& method);
    // The "Open Image" panel for a custom backdrop picture; the chosen file goes to the panel.
    void showOpenBackdropImageDialog(BackdropViewController& panel);
    // Warns that a feature this build does not have was asked for, naming it.
    void warnMissing(const QString& feature);

    // Image intake.
    bool openImage(const QString& file);
    // The same, with the file read and prepared on a background queue; `done` runs on the main
    // thread with the result, unless a later request took its place.
    void openImageInBackground(const QString& file, std::function<void(bool)> done);
    // `keepHistory`: the undo history goes on (a resize, and its undo and redo) instead of
    // starting again with this image.
    bool loadImage(const QImage& image, bool soft, bool keepHistory = false);
    // Makes pixelsSpare for screenshots of that size; any thread.
    void preparePixelBuffer(QSize imagePixels);
    void loadFromClipboard(const QString& method);
    bool droppedImageAt(const QString& file, double x, double y);
    void addImageObject(const QImage& image);
    // `done` runs on the main thread with whether the clipboard took the image.
    void copyImageFile(const QString& file, std::function<void(bool)> done = {});
    // The Open Image panel; the chosen file, or "" when cancelled.
    QString chooseImageFile();
    void showOpenImageDialog();
    // The last load's time in seconds since 1970; the editor's animations read it.
    static double lastLoadTime;

    // Pinned windows. Centres are global points with y down. Without arguments: the final
    // image, centred on the editor, else on the preview, else on the main screen.
    void pinImage();
    void pinImage(const QImage& image, double midX, double midY);
    void pinImageFile(const QString& file);
    void removePin(quintptr id);

    // URL commands of the "glimra" scheme.
    void handleURLCommand(const QString& host, const QString& command, const std::optional<QString>& value,
                          const QMap<QString, QString>& parameters);

private:
    // The end of an open on the main thread: `read` holds the prepared image (or why there is
    // none), `size` the file's own.
    bool openReadImage(const QString& file, const ImageLoader::Result& read, QSize size);
    // What an image read in the background becomes: the new screenshot, or an addition to the
    // one shown when it was asked for (an overlay, the backdrop).
    enum class Intake { Screenshot, Addition };
    // Runs `read` on a background queue and prepares its image there (converted, and for a new
    // screenshot its pixel copy); `use` then gets it on the main thread with the image's own
    // size, unless it is out of date: a screenshot when a later request came, an addition when
    // another screenshot was shown meanwhile.
    void readInBackground(Intake intake, std::function<ImageLoader::Result()> read,
                          std::function<void(const ImageLoader::Result& read, QSize size)> use);
    // Every intake request and every screenshot shown takes the next ticket.
    int openTickets = 0;
    // The ticket of the screenshot shown.
    int shownTicket = 0;
    // The pixel copy an open prepared in the background, set only while it loads its image.
    QByteArray preparedPixels;
    void urlCommand(const QString& command, const std::optional<QString>& value,
                    const QMap<QString, QString>& parameters, const std::optional<AfterGrab>& then);
    void confirmSetting(const QString& command, const QString& change, std::function<void()> apply);
    void makeCursors();
    void findEditorWindow();
    void recordVersionChange();
    void reveal();
    void installNetwork();
};

} // namespace glimra
