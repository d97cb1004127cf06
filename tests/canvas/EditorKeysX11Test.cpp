// The editor's keys pressed in the real editor window on a real X server (xdotool), read back
// the way a user would: the clipboard through xclip, defaults.json, the objects on the canvas,
// alerts, the console and the usage events.
#include "canvas/EditorKeys.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ProtoObject.h"
#include "app/AppLogic.h"
#include "app/MainMenu.h"
#include "canvas/CropTool.h"
#include "canvas/CtrlHelper.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "capture/Capturer.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/ViewController.h"

#include "capture/X11Fixtures.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace glimra;

namespace {

// The whole-image clipboard row and the y flip in Editor::at() both use this size.
constexpr int width = 400, height = 300;
// In hex these are #285AA0 and #0A141E, the values the colour rows expect on the clipboard.
const QColor blue(40, 90, 160), dark(10, 20, 30);

// White band with a word on top, blue below, a small dark spot in the blue. The band alone is
// the picture of a text.
QImage picture() {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(blue);
    QPainter p(&image);
    p.fillRect(0, 0, width, 100, Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, width, 100), Qt::AlignCenter, QStringLiteral("GLIMRA"));
    p.fillRect(100, 200, 4, 4, dark);
    return image;
}

// What another client reads from the clipboard with xclip; our event loop keeps serving it.
QByteArray xclip(const QString& target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
    // A blocking waitForFinished() would stop the event loop that has to answer xclip's request,
    // because this process may own the clipboard itself.
    if (!test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000)) {
        // Past the limit xclip is killed and reaped, and the caller gets whatever it had written,
        // possibly nothing.
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

// Returns once xdotool has ended or three seconds have passed. Its exit code is not looked at, and
// the input it sent may not be handled yet, so callers wait for the effect themselves.
void xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000);
}

// Reads the file anew on each call, so it can be polled. A missing or unreadable file gives an
// empty object, in which every key counts as absent.
QJsonObject storedDefaults() {
    QFile f(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/glimra/defaults.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Standard output and the log stream (standard error) of this process while it is held.
class Console {
public:
    // Points descriptors 1 and 2 at two files in the sandbox, which catches output written through
    // stdio as well as output written straight to the descriptors.
    Console() {
        // Text still in the stdio buffers belongs to the time before, so it has to leave before
        // the descriptors change.
        std::fflush(stdout);
        std::fflush(stderr);
        // These copies keep the original destinations open so that release() can put them back.
        savedOut = dup(1);
        savedErr = dup(2);
        outFile = test::sandbox() + QStringLiteral("/stdout.txt");
        errFile = test::sandbox() + QStringLiteral("/stderr.txt");
        // The file names are the same for each row, so O_TRUNC is what keeps an earlier row's
        // lines out of this one.
        const int out = ::open(outFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // After dup2 the descriptors 1 and 2 hold the files open by themselves, and the two extra
        // descriptors can be closed.
        dup2(out, 1);
        dup2(err, 2);
        ::close(out);
        ::close(err);
    }
    // Restores the streams even when the test body is left early.
    ~Console() { release(); }
    void release() {
        // A second call does nothing, so an explicit release() followed by the destructor closes
        // each saved descriptor once.
        if (savedOut < 0) return;
        // Flushed while 1 and 2 still lead to the files; otherwise the buffered rest would come
        // out on the original streams and be missing from out() and err().
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        savedOut = savedErr = -1;
    }
    // A file that ends in a line break gives an empty last entry, and one that cannot be opened
    // gives an empty list.
    static QStringList lines(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    }
    // The files stay after release(), which is the moment to read them, because only then are the
    // buffers flushed into them.
    QStringList out() const { return lines(outFile); }
    QStringList err() const { return lines(errFile); }

private:
    // -1 means that nothing is held.
    int savedOut = -1, savedErr = -1;
    QString outFile, errFile;
};

// The editor window and its view, registered with the AppLogic singleton for as long as this
// object lives. All rows of the table share one, so a row that hides the window leaves it for
// showActive() to bring back.
struct Editor {
    MainWindowController window;
    ViewController* c;
    Editor() {
        Notifier::shared().winNotifier.reset();
        c = new ViewController(window);
        AppLogic::shared().winMain = &window;
        // Closing only hides the window, so the same one can be shown again for the next row.
        window.onCloseRequest = [] { AppLogic::shared().hideMainWindow(); };
        window.resize(900, 700);
    }
    // The body runs before the window member is destroyed, so the singletons, which outlive this
    // object, drop their selection, objects, pins and window pointer while the editor still
    // exists.
    ~Editor() {
        CropTool::shared().setSelection(std::nullopt);
        ObjectHandlers::shared().removeAll();
        AppLogic::shared().pins.clear();
        AppLogic::shared().winMain = nullptr;
    }
    // The window must be active as well as visible, because key() sends to whatever has the focus.
    // A failed assertion returns from this method only, so the caller checks the focus again.
    void showActive() {
        AppLogic::shared().showMainWindow();
        ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && window.isActiveWindow(); }));
        test::spin(150);
    }
    // The window position of an image pixel (x, y from the top left) at the current zoom.
    QPoint at(double ix, double iy) const {
        // Image rows count down from the top while the framer's offset counts up from the bottom
        // of the view, hence the two flips. At zoom 2 with bx 10 and by 20, the image point (110,
        // 202) gives x = 110 * 2 + 10 = 230 and vy = (300 - 202) * 2 + 20 = 216, which is 216
        // above the view's lower edge.
        const Framer& f = Framer::shared();
        ShotView* view = c->shotView();
        const double vy = (height - iy) * f.zoom.get() + f.by.get();
        const QPointF p(ix * f.zoom.get() + f.bx.get(), view->height() - vy);
        // xdotool is given the window's id, so the point must be relative to the window and not to
        // the view inside it.
        return view->mapTo(&window, p.toPoint());
    }
    // Depends on the current zoom, offsets and layout, so the picture has to be loaded and the
    // window shown first.
    void pointTo(double ix, double iy) {
        const QPoint p = at(ix, iy);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window.winId()),
                 QString::number(p.x()), QString::number(p.y())});
        // Gives the move time to arrive, since the key that follows works with the pointer's
        // position.
        test::spin(100);
    }
    // No window id is passed, so the key goes to the window with the input focus, along the same
    // way as a typed one.
    void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }
};

// A rectangle drawn on the canvas and kept in the history; undone again when `undone`.
void drawnRectangle(bool undone) {
    ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), Rect(50, 50, 80, 40));
    // A newly added object is selected, which the Tab row relies on; the undo rows start with
    // nothing selected.
    ObjectHandlers::shared().deactivate();
    // Saved after the rectangle was added, so that one undo takes it away and one redo brings it
    // back.
    Undo::shared().saveState(QString());
    EXPECT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    if (undone) Undo::shared().undo();
    EXPECT_EQ(ObjectHandlers::shared().objects.size(), undone ? 0u : 1u);
}

// Used as a row's setup, which has no access to the Editor object, so the window is fetched from
// the AppLogic singleton.
void showZoomPanel() {
    auto* window = qobject_cast<MainWindowController*>(AppLogic::shared().winMain.data());
    ASSERT_NE(window, nullptr);
    // A shown editor puts its panels away; a panel still fading out takes no new show.
    ASSERT_TRUE(
        test::waitFor([&] { return window->content->ctrlHelperZoom->state != QLatin1String("hiding"); }));
    window->zoomBoxClicked();
    ASSERT_TRUE(window->content->isAnyHelperVisible());
}

// What a row needs before its key. The two image values replace the picture, and areaDragged
// arranges a drag that answers the key. The number appears in the failure label, so "ctrl+c / 2"
// is Ctrl+C with a selection.
enum class Before { nothing, pointer, selection, textSelection, textImage, largeImage, areaDragged };

// Joins the two texts with a line break, the form the alert column is written in. Gives an empty
// string when no message box is the active modal widget.
QString modalTexts() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box ? box->text() + QLatin1Char('\n') + box->informativeText() : QString();
}

} // namespace

// Runs each row through the same order: picture, window, selection or pointer, clipboard marker,
// setup, key, waits, checks, cleanup. The singletons carry over from row to row, so anything a row
// changes must be reset at the start or the end of the loop.
TEST(EditorKeysX11, EveryKeyDoesItsJobInTheRealEditor) {
    // The id is known only at run time, so the table writes $uid and the alert check puts this
    // value in.
    const QString uid = Telemetry::shared().uid();
    // An empty column is not always ignored. Without a clipboard value, object, armed tool or
    // alert, the checks demand that none of these turned up; without an event, setting or console
    // line, nothing is checked.
    const struct Row {
        const char* keys; // as xdotool names them
        Before before;
        std::function<void()> setup;
        // The clipboard afterwards: a text, or the pixel size of a PNG; neither: unchanged.
        const char* clipText;
        // Left as {} this is an invalid size, for which isEmpty() is true, so no image is
        // expected. A clipText takes precedence over it.
        QSize clipImage;
        // An object of this type appears, or this tool is armed.
        const char* object;
        // Null means that createOnClick must be empty afterwards.
        const char* armed;
        // A usage event with its method, and one more field and its value.
        const char* event;
        // Null leaves the method unchecked and only asks that the event was counted.
        const char* method;
        const char* field;
        // Compared as text, so a number is written "100" and a boolean "true".
        const char* value;
        // A setting in defaults.json afterwards ("" when it must be absent).
        const char* setting;
        // Must not be null when a setting is named, because its first character is read to tell ""
        // from a value.
        const char* stored;
        // An alert or prompt (its title, a line break, the start of its message) and a line of the
        // log stream.
        const char* alert;
        const char* console;
        bool hidesEditor;
        // The zoom, colour, pixel and help panels afterwards: -1 not looked at, 0 hidden, 1 shown.
        int panel = -1;
    } rows[] = {
        // clang-format off
        // keys, before, setup, clipboard text, clipboard image, object, armed tool,
        // event, method, field, value, setting, stored, alert, console line, hides the editor
        {"ctrl+c", Before::nothing, {}, nullptr, QSize(width, height), nullptr, nullptr,
         "copyImage", "hotkey:Cmd+C", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {"ctrl+c", Before::selection, {}, nullptr, QSize(100, 80), nullptr, nullptr,
         "copyImage", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"i", Before::pointer, {}, "#285AA0", {}, nullptr, nullptr,
         "copyColor", "hotkey:I", "color", "#285AA0", nullptr, nullptr, nullptr, nullptr, true},
        {"Tab", Before::pointer, {}, "#285AA0", {}, nullptr, nullptr,
         "copyColor", "hotkey:Tab", "format", "HEX", nullptr, nullptr, nullptr, nullptr, true},
        {"shift+i", Before::pointer, {}, "#0A141E", {}, nullptr, nullptr,
         "copyColorDark", "hotkey:Shift+I", "color", "#0A141E", nullptr, nullptr, nullptr, nullptr, true},
        {"shift+Tab", Before::pointer, [] { Settings::shared().setColorFormat(QStringLiteral("HEXno")); },
         "0A141E", {}, nullptr, nullptr,
         "copyColorDark", "hotkey:Shift+Tab", "format", "HEXno", nullptr, nullptr, nullptr, nullptr, true},
        {"p", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         "setting-realPixels", "hotkey:P", "setting", "true", "realPixels", "true", nullptr, nullptr, false},
        {"shift+p", Before::nothing, [] { Settings::shared().setRealPixels(true); }, nullptr, {}, nullptr, nullptr,
         "setting-realPixels", "hotkey:Shift+P", "setting", "false", "realPixels", "false", nullptr, nullptr,
         false},
        // Ctrl+P is the menu's Print; the pin's key is the one its tooltip names.
        {"ctrl+shift+p", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         "pin", "shortcut:keyEquivalent", "count", "1", nullptr, nullptr, nullptr, nullptr, true},
        {"F2", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Provide a Token\nYou need a token", nullptr, false},
        {"BackSpace", Before::selection, {}, nullptr, {}, "ObjConceal", nullptr,
         "erase", "imprint:Backspace", "object", "ObjConceal", nullptr, nullptr, nullptr, nullptr, false},
        {"Delete", Before::selection, {}, nullptr, {}, "ObjConceal", nullptr,
         "erase", "imprint:Delete", "object", "ObjConceal", nullptr, nullptr, nullptr, nullptr, false},
        {"b", Before::selection, {}, nullptr, {}, "ObjConceal", nullptr,
         "draw", "imprint:B", "object", "ObjConceal", nullptr, nullptr, nullptr, nullptr, false},
        {"b", Before::nothing, {}, nullptr, {}, nullptr, "ObjConceal",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"r", Before::selection, {}, nullptr, {}, "ObjRectangle", nullptr,
         "draw", "imprint:R", "color", "#F44723", nullptr, nullptr, nullptr, nullptr, false},
        {"r", Before::nothing, {}, nullptr, {}, nullptr, "ObjRectangle",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"c", Before::selection, [] { Settings::shared().setColorFormat(QStringLiteral("RGBA")); },
         "rgba(40, 90, 160, 1)", {}, nullptr, nullptr,
         "copyColorAvg", "hotkey:C", "color", "40, 90, 160", nullptr, nullptr, nullptr, nullptr, true},
        // The selection's own keys; one point is one pixel here, Shift makes ten.
        {"Left", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "cutterMoveResize", "hotkey:Left", "width", "100", nullptr, nullptr, nullptr, nullptr, false},
        {"shift+ctrl+Right", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "cutterMoveResize", "hotkey:Cmd+Shift+Right", "width", "110", nullptr, nullptr, nullptr, nullptr, false},
        {"bracketright", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "cutterMoveResize", "hotkey:]", "width", "102", nullptr, nullptr, nullptr, nullptr, false},
        {"bracketleft", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "cutterMoveResize", "hotkey:[", "height", "78", nullptr, nullptr, nullptr, nullptr, false},
        {"a", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "adjust", "hotkey:A", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"Return", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "crop", "hotkey:Enter", "width", "100", nullptr, nullptr, nullptr, nullptr, false},
        {"KP_Enter", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "crop", "hotkey:NumEnter", "height", "80", nullptr, nullptr, nullptr, nullptr, false},
        {"Escape", Before::selection, {}, nullptr, {}, nullptr, nullptr,
         "resetCutter", "hotkey:Escape", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"ctrl+o", Before::textImage, {}, "GLIMRA", {}, nullptr, nullptr,
         "ocr", "hotkey:Cmd+O", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {"ctrl+o", Before::textSelection, {}, "GLIMRA", {}, nullptr, nullptr,
         "ocr", "hotkey:Cmd+O", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {"ctrl+o", Before::largeImage, {}, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         "Select area first\nSelect rectangle with text that you want to recognize and copy", nullptr, false},
        {"super+ctrl+alt+x", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Glimra\n$uid", nullptr, false},
        {"ctrl+shift+k", Before::nothing, [] { Telemetry::shared().event(QStringLiteral("keyTableMarker")); },
         nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "keyTableMarker", false},
        {"super+ctrl+shift+l", Before::nothing, [] { Settings::shared().setColorFormat(QStringLiteral("RGBA")); },
         nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, "colorFormat", "", nullptr, "Reset all settings", false},
        {"k", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         "backdrop:on", "hotkey:K", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"ctrl+z", Before::nothing, [] { drawnRectangle(false); }, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"ctrl+shift+z", Before::nothing, [] { drawnRectangle(true); }, nullptr, {}, "ObjRectangle", nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"ctrl+v", Before::nothing, [] { QGuiApplication::clipboard()->setImage(QImage(30, 20, QImage::Format_RGB32)); },
         nullptr, QSize(30, 20), "ObjImage", nullptr,
         "draw", "toolbar", "object", "ObjImage", nullptr, nullptr, nullptr, nullptr, false},
        // A tool armed but not used yet: Escape cancels it and the editor stays.
        {"Escape", Before::nothing, [] { ObjectHandlers::shared().createOnClick = QStringLiteral("ObjArrow"); },
         nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        // The user drags out a 100 x 80 area on the selection overlay; it joins the screenshot.
        {"ctrl+a", Before::areaDragged, {}, nullptr, {}, "ObjImage", nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        // With a panel over the canvas, Tab does nothing and Escape only hides the panel.
        {"Tab", Before::nothing, showZoomPanel, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, 1},
        {"Escape", Before::nothing, showZoomPanel, nullptr, {}, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0},
        // With an object selected, Tab selects the next one instead of copying a colour.
        {"Tab", Before::pointer, [] { ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), Rect(50, 50, 80, 40)); },
         nullptr, {}, "ObjRectangle", nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        // Every key's code goes to the log stream.
        {"v", Before::nothing, {}, nullptr, {}, nullptr, nullptr,
         "DefaultTool", "V", nullptr, nullptr, nullptr, nullptr, nullptr, "9", false},
        {"Escape", Before::nothing, {}, nullptr, QSize(width, height), nullptr, nullptr,
         "hide", "hotkey:Escape", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
        // Ctrl+Q is the menu's Quit, here set to close the editor.
        {"ctrl+q", Before::nothing, [] { Settings::shared().setCmdQAction(QStringLiteral("close")); },
         nullptr, {}, nullptr, nullptr,
         "hide", "shortcut:keyEquivalent", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
        // clang-format on
    };

    // The capture tool is taken from the build tree, so the row that drags out an area runs the
    // one built along with this test.
    Capturer::toolPath = QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra-screencapture");
    Editor e;
    for (const Row& row : rows) {
        const QString label =
            QString::fromLatin1(row.keys) + QStringLiteral(" / ") + QString::number(int(row.before));
        SCOPED_TRACE(label.toStdString());
        // Earlier rows leave other formats behind. This comes before the row's setup, which may
        // choose its own.
        Settings::shared().setColorFormat(QStringLiteral("HEX"));
        QImage image = picture();
        if (row.before == Before::largeImage) image = QImage(2400, 1600, QImage::Format_ARGB32);
        // A new QImage has undefined pixels until it is filled.
        if (row.before == Before::largeImage) image.fill(Qt::white);
        // The top 100 rows are the white band with the word, so the whole image is text.
        if (row.before == Before::textImage) image = image.copy(0, 0, width, 100);
        // An assertion that fails in the test body ends the whole table, not just this row.
        ASSERT_TRUE(AppLogic::shared().loadImage(image, false));
        e.showActive();
        ASSERT_EQ(QApplication::focusWidget(), e.c->shotView()) << "the canvas has the keys";
        // Selections in image pixels, y up: blue only, and the word's band.
        if (row.before == Before::selection) CropTool::shared().setSelection(Rect(200, 20, 100, 80));
        // With y up, 200 to 300 is image rows 0 to 99, the white band. The blue selection above
        // spans rows 200 to 279 and columns 200 to 299, clear of the dark spot.
        if (row.before == Before::textSelection) CropTool::shared().setSelection(Rect(0, 200, width, 100));
        if (row.before == Before::pointer) e.pointTo(110, 202);
        // A known start for the P rows: P has to turn the setting on, and the Shift+P row turns it
        // on in its setup to see it go off.
        Settings::shared().setRealPixels(false);
        // A row that should not touch the clipboard is recognised by this text still being there.
        QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
        ASSERT_TRUE(test::waitFor([] { return xclip(QStringLiteral("UTF8_STRING")) == "marker"; }));
        // Comes after the marker, because the Ctrl+V row puts its own 30 x 20 image on the
        // clipboard and the marker would replace it.
        if (row.setup) row.setup();
        // Names such as "copyColor" and "hide" occur in several rows, so only growth of the count
        // from here on shows that this key sent the event.
        const int eventsBefore = row.event ? test::countEvents(QLatin1String(row.event)) : 0;
        const size_t pinsBefore = AppLogic::shared().pins.size();

        // Prepared before the key is sent, since the overlay that takes the drag appears only in
        // answer to it. From (100, 100) to (200, 180) the drag covers 100 x 80, the size checked
        // on the object.
        std::optional<test::UserActions> user;
        if (row.before == Before::areaDragged)
            user.emplace([] { test::drag(QPoint(100, 100), QPoint(200, 180)); });
        // Starts after the setup, so the marker event sent there for Ctrl+Shift+K can only be
        // found in the log if the key itself prints it.
        Console console;
        // A prompt runs its own event loop inside the key's handler: it is read and answered
        // from a timer.
        QString alert;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Read before reject() closes the box, after which it would no longer be the
                // active modal widget.
                alert = modalTexts();
                box->reject();
            }
        });
        // Repeats every 50 ms, also inside the prompt's own event loop, so a prompt that opens
        // late is answered too.
        answer.start(50);
        e.key(QLatin1String(row.keys));
        // These waits only give the effect time to happen. Running out of time fails nothing here;
        // the checks further down report it.
        if (row.alert) test::waitFor([&] { return !alert.isEmpty(); });
        if (row.event)
            test::waitFor([&] { return test::countEvents(QLatin1String(row.event)) > eventsBefore; }, 8000);
        if (row.object) test::waitFor([&] { return !ObjectHandlers::shared().objects.empty(); }, 8000);
        user.reset();
        // For rows that expect no effect, this leaves time for an unwanted one to show.
        test::spin(150);
        // Must come before the checks: googletest prints failures to standard output, and they
        // would end up in the file.
        console.release();

        if (row.clipText) {
            // TARGETS lists the formats the clipboard's owner offers to other clients.
            EXPECT_TRUE(xclip(QStringLiteral("TARGETS")).contains("UTF8_STRING"));
            // Trimmed, so a line break after recognised text makes no difference.
            EXPECT_EQ(QString::fromUtf8(xclip(QStringLiteral("UTF8_STRING"))).trimmed(),
                      QLatin1String(row.clipText));
        } else if (!row.clipImage.isEmpty()) {
            EXPECT_TRUE(xclip(QStringLiteral("TARGETS")).contains("image/png"));
            // Data that cannot be decoded gives a null image of size 0 x 0, which fails the
            // comparison.
            EXPECT_EQ(QImage::fromData(xclip(QStringLiteral("image/png")), "PNG").size(), row.clipImage);
        } else {
            EXPECT_EQ(xclip(QStringLiteral("UTF8_STRING")), "marker") << "the clipboard stays as it was";
        }

        const auto& objects = ObjectHandlers::shared().objects;
        if (row.object) {
            // An assertion and not an expectation, because front() on an empty list would be
            // undefined.
            ASSERT_EQ(objects.size(), 1u);
            EXPECT_EQ(objects.front()->className(), QLatin1String(row.object));
            EXPECT_FALSE(CropTool::shared().on()) << "the selection became the object";
        } else {
            // This is also the Ctrl+Z row's proof: its setup drew a rectangle, and the undo must
            // have removed it.
            EXPECT_TRUE(objects.empty());
        }
        // For the Escape row with the arrow armed in its setup, the empty string here shows that
        // the key disarmed it.
        EXPECT_EQ(ObjectHandlers::shared().createOnClick, QLatin1String(row.armed ? row.armed : ""));

        if (row.event) {
            EXPECT_GT(test::countEvents(QLatin1String(row.event)), eventsBefore);
            const QVariantMap ev = test::lastEvent(QLatin1String(row.event));
            if (row.method) {
                EXPECT_EQ(ev.value(QStringLiteral("method")).toString(), QLatin1String(row.method));
            }
            if (row.field) {
                EXPECT_EQ(ev.value(QLatin1String(row.field)).toString(), QLatin1String(row.value))
                    << row.field;
            }
        }
        // The row's object check has already run; the test for an empty list keeps front() valid
        // in any case.
        if (row.before == Before::areaDragged && !objects.empty()) {
            EXPECT_EQ(objects.front()->rect.width, 100);
            EXPECT_EQ(objects.front()->rect.height, 80);
        }
        if (row.keys == QLatin1String("ctrl+shift+p")) {
            EXPECT_EQ(AppLogic::shared().pins.size(), pinsBefore + 1);
        }

        if (row.setting) {
            const QString key = QLatin1String(row.setting);
            // An empty text asks for the key to be gone, as after the reset, whose setup had
            // stored a colour format.
            if (*row.stored) {
                // Polled, because the file may be written some time after the key was handled.
                EXPECT_TRUE(test::waitFor([&] {
                    return storedDefaults().value(key).toVariant().toString() == QLatin1String(row.stored);
                })) << row.setting;
            } else {
                EXPECT_TRUE(test::waitFor([&] { return !storedDefaults().contains(key); })) << row.setting;
            }
        }
        // The column holds only the start of the message, hence startsWith() and not equality.
        if (row.alert)
            EXPECT_TRUE(alert.startsWith(QString::fromUtf8(row.alert).replace(QStringLiteral("$uid"), uid)))
                << alert.toStdString();
        else
            EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
        if (row.console) {
            const QString wanted = QLatin1String(row.console);
            const QStringList err = console.err();
            // Allows a prefix before the text but needs a space in between: for "9", the lines "9"
            // and "key 9" match while "19" does not.
            EXPECT_TRUE(std::any_of(err.begin(), err.end(), [&](const QString& line) {
                return line == wanted || line.endsWith(QLatin1Char(' ') + wanted);
            })) << row.console;
            // Compares whole lines, so only a line that is exactly this text counts.
            EXPECT_FALSE(console.out().contains(wanted)) << "standard output has " << row.console;
        }
        EXPECT_EQ(e.window.isVisible(), !row.hidesEditor);
        // 0 demands that no panel is visible and 1 that at least one is; -1 skips the check.
        if (row.panel >= 0) {
            EXPECT_EQ(e.c->isAnyHelperVisible(), row.panel == 1);
        }

        // Selection, objects, armed tool and pins live in singletons, so without this they could
        // reach the next row, where a leftover object would fail the check for an empty canvas.
        CropTool::shared().setSelection(std::nullopt);
        ObjectHandlers::shared().removeAll();
        ObjectHandlers::shared().createOnClick.clear();
        AppLogic::shared().pins.clear();
    }
}
