/*
 * Drives OutputRoad through saving, copying, Save As and GIF export against a scripted hub, then
 * checks the files, clipboard, notices and telemetry that result. A case first sets the hub's
 * fields, which supply the picture, the folders and the user's answers, then calls the road and
 * reads back what the hub recorded. Ordinary saves and successful copies finish through the event
 * loop, so those cases wait for saveFinished or copyFinished; Save As and GIF export are checked
 * straight after the call. Settings, telemetry and the clipboard are shared by the whole process,
 * unlike the hub and road, which are new for each case.
 */
#include "output/OutputRoad.h"
#include "output/TestHub.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "platform/Xattr.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;

namespace {
using test::TestHub;

// Cases that count the files in a folder rely on having a name of their own here.
QString dir(const QString& name) {
    const QString path = test::sandbox() + QStringLiteral("/road/") + name;
    QDir().mkpath(path);
    return path;
}

// Fixture that pairs a fresh hub with a fresh road and gathers the outcome of saves in order of
// completion.
struct Road : ::testing::Test {
    TestHub hub;
    // Built from a reference to hub, so hub has to stay declared before it: members are
    // constructed in this order and destroyed in reverse.
    OutputRoad road{hub};
    QList<ImageSaver::Result> saves;
    void SetUp() override {
        // Each case starts without a stored folder, also when the cases share one process.
        Settings::shared().setDefaultFolderURL(std::nullopt);
        // Failures arrive here too, as results without a path, so saves counts attempts that ended
        // and not files written.
        road.saveFinished = [this](const ImageSaver::Result& r) { saves << r; };
    }
    // Accepts more than n results and gives up after ten seconds. Use it under ASSERT_TRUE,
    // because indexing saves after a timeout would run past the end.
    bool waitSaves(int n) {
        return test::waitFor([&] { return saves.size() >= n; }, 10000);
    }
};

} // namespace

TEST_F(Road, QuickSaveIntoTheDefaultFolder) {
    const QString folder = dir(QStringLiteral("default"));
    Settings::shared().setDefaultFolderURL(folder);
    // With both flags false the save hides the editor and posts a notice; with both true, as
    // further down, it does neither.
    road.saveImage(false, false);
    ASSERT_TRUE(waitSaves(1));
    ASSERT_TRUE(saves[0].path);
    // The date in the name is the hub's fixed capture date, 7 January 2024, so the expected name
    // does not depend on the day the test runs.
    EXPECT_EQ(*saves[0].path, folder + QStringLiteral("/SCR-20240107-njac.png"));
    EXPECT_EQ(Xattr::get(*saves[0].path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
    const QImage saved(*saves[0].path);
    // The painted square covers pixels 20 to 29 both ways, so (25, 25) is red only if the
    // annotation was drawn; the screenshot itself is blue there.
    EXPECT_EQ(saved.pixel(25, 25), qRgb(255, 0, 0)); // the annotation is in the file
    // 72 dpi times the scale of 2.0 is 144 dpi, and 144 / 0.0254 gives 5669 dots per metre after
    // rounding.
    EXPECT_EQ(saved.dotsPerMeterX(), 5669);
    EXPECT_EQ(hub.meta.value(QStringLiteral("autoName")), QStringLiteral("SCR-20240107-njac"));
    EXPECT_EQ(hub.meta.value(QStringLiteral("dpr")), QStringLiteral("2.0"));
    // Width is in image pixels and is not divided by the scale: the screenshot is 200 wide at a
    // dpr of 2.0.
    EXPECT_EQ(hub.meta.value(QStringLiteral("width")), QStringLiteral("200"));
    EXPECT_EQ(hub.meta.value(QStringLiteral("labels")), QStringLiteral("hello"));
    EXPECT_EQ(hub.meta.value(QStringLiteral("objects")), QStringLiteral("R"));
    EXPECT_EQ(hub.hides, 1);
    EXPECT_EQ(lastEvent(QStringLiteral("saveImage")).value(QStringLiteral("filenameMacros")),
              QStringLiteral("Ymdt"));
    ASSERT_EQ(hub.notices.size(), 1);
    EXPECT_EQ(hub.notices[0].title, QStringLiteral("Click to open in Files"));
    EXPECT_EQ(hub.notices[0].message, *saves[0].path);
    // The hub stores the notice's action without running it; calling it plays the user's click.
    hub.notices[0].action();
    EXPECT_EQ(hub.revealed, QStringList{*saves[0].path});
    EXPECT_EQ(lastEvent(QStringLiteral("notificationClick")).value(QStringLiteral("action")),
              QStringLiteral("openFinder"));

    // The same capture saved again keeps its name and gets a suffix; quiet saves say nothing.
    road.saveImage(true, true);
    ASSERT_TRUE(waitSaves(2));
    EXPECT_EQ(QFileInfo(*saves[1].path).fileName(), QStringLiteral("SCR-20240107-njac-2.png"));
    EXPECT_EQ(hub.meta.value(QStringLiteral("autoName")), QStringLiteral("SCR-20240107-njac"));
    EXPECT_EQ(hub.notices.size(), 1);
    EXPECT_EQ(hub.hides, 2); // the reveal hid the editor; the quiet save did not
}

TEST_F(Road, RepeatedSaveOverwritesWhenAllowed) {
    // Read once per run, so it is stored before the first save reads it.
    Settings::shared().defaults().setBool(QStringLiteral("autosaveOverwrite"), true);
    // Here the folder comes from the hub's access folder, with no default folder in the settings.
    hub.withAccess = dir(QStringLiteral("overwrite"));
    road.saveImage(true, true);
    ASSERT_TRUE(waitSaves(1));
    // A different size tells the second picture from the first. The metadata is left alone, so the
    // road still takes this for the same capture and reuses its name.
    hub.screenshot = QImage(60, 50, QImage::Format_RGB32);
    hub.screenshot.fill(Qt::white);
    road.saveImage(true, true);
    ASSERT_TRUE(waitSaves(2));
    ASSERT_TRUE(saves[0].path && saves[1].path);
    EXPECT_EQ(*saves[1].path, *saves[0].path);
    EXPECT_EQ(QImage(*saves[0].path).size(), QSize(60, 50));
    // One file proves that the second save replaced the first and did not add a suffixed copy.
    EXPECT_EQ(QDir(*hub.withAccess).entryList(QDir::Files).size(), 1);
}

TEST_F(Road, SaveFinishingAfterTheNextCaptureLeavesThatCaptureUnnamed) {
    // Overwriting is on, so a name wrongly carried over to the next capture would destroy the
    // first picture.
    Settings::shared().defaults().setBool(QStringLiteral("autosaveOverwrite"), true);
    hub.withAccess = dir(QStringLiteral("next-capture"));
    road.saveImage(true, true);
    // A new capture arrives while the first one is still being written.
    hub.captured = hub.captured.addSecs(60);
    // A later capture time and empty metadata are what mark a new capture here.
    hub.meta.clear();
    hub.screenshot = QImage(60, 50, QImage::Format_RGB32);
    hub.screenshot.fill(Qt::white);
    ASSERT_TRUE(waitSaves(1));
    // The finished save must not write its name into metadata that now belongs to the next
    // capture, or the save below would reuse that name and overwrite the file.
    EXPECT_FALSE(hub.meta.contains(QStringLiteral("autoName")));
    road.saveImage(true, true);
    ASSERT_TRUE(waitSaves(2));
    ASSERT_TRUE(saves[0].path && saves[1].path);
    EXPECT_NE(*saves[1].path, *saves[0].path);
    EXPECT_EQ(QImage(*saves[0].path).size(), QSize(200, 120)); // the first capture is still there
    EXPECT_EQ(QDir(*hub.withAccess).entryList(QDir::Files).size(), 2);
}

TEST_F(Road, SavesStartedTogetherGiveTwoFiles) {
    hub.withAccess = dir(QStringLiteral("together"));
    road.saveImage(true, true);
    // Starts before the first save has been reported through the event loop, so the two must get
    // different names without relying on that report.
    road.saveImage(true, true);
    ASSERT_TRUE(waitSaves(2));
    ASSERT_TRUE(saves[0].path && saves[1].path);
    EXPECT_NE(*saves[0].path, *saves[1].path);
    EXPECT_EQ(QDir(*hub.withAccess).entryList(QDir::Files).size(), 2);
}

TEST_F(Road, NoFolderAsksAndCancelSavesNothing) {
    // Neither the settings nor the hub has a folder, so the road opens the chooser. With
    // folderToChoose empty, the hub answers that as a cancel.
    road.saveImage(false, false);
    EXPECT_EQ(hub.chooserOpened, 1);
    // Something that must not happen cannot be waited for, so a stray save gets 50 ms to show up.
    test::spin(50);
    EXPECT_TRUE(saves.isEmpty());
    EXPECT_TRUE(hub.notices.isEmpty());
}

TEST_F(Road, FailedSaveKeepsTheFolderSettingAndRetriesOnce) {
    const QString good = dir(QStringLiteral("stored"));
    Settings::shared().setDefaultFolderURL(good);
    // An ordinary file stands where a parent folder would be needed. Nothing can be created below
    // it whatever the user's rights, so saving to broken always fails.
    QFile blocker(dir(QStringLiteral("x")) + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString broken = blocker.fileName() + QStringLiteral("/sub");
    hub.folderToChoose = dir(QStringLiteral("chosen"));

    road.saveImageToFolder(broken, true, true);
    ASSERT_TRUE(waitSaves(2)); // the failure, then the retry into the chosen folder
    EXPECT_FALSE(saves[0].path);
    ASSERT_TRUE(saves[1].path);
    EXPECT_TRUE(saves[1].path->startsWith(*hub.folderToChoose));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")),
              QStringLiteral("Can't save file, attempt 0"));
    EXPECT_EQ(hub.shows, 1);
    EXPECT_EQ(hub.chooserOpened, 1);
    ASSERT_EQ(hub.warnings.size(), 1);
    EXPECT_TRUE(hub.warnings[0].startsWith(QStringLiteral("Can't save file: ")));
    // warn joins title and message with ": ", so a longer text proves that a reason follows the
    // title.
    EXPECT_GT(hub.warnings[0].size(), QStringLiteral("Can't save file: ").size());
    EXPECT_EQ(hub.notices.size(), 1); // the retry is not quiet
    // The folder chosen for the retry reaches the hub, while the stored default stays as it was.
    EXPECT_EQ(Settings::shared().defaultFolderURL(), good);
    // The successful retry does not reset the counter. That is why the next failure reports
    // attempt 1 and does not open the chooser again.
    EXPECT_EQ(road.saveAttempts, 1);

    // The next failure warns and stops; the counter starts over.
    hub.folderToChoose.reset();
    // Choosing a folder earlier also set the hub's access folder, so both are cleared to leave no
    // fallback.
    hub.withAccess.reset();
    road.saveImageToFolder(broken, true, true);
    ASSERT_TRUE(waitSaves(3));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")),
              QStringLiteral("Can't save file, attempt 1"));
    EXPECT_EQ(hub.warnings.size(), 2);
    EXPECT_EQ(hub.chooserOpened, 1);
    // Giving up sets the counter back to 0, so a later failure would again be offered one retry.
    EXPECT_EQ(road.saveAttempts, 0);
}

TEST_F(Road, CopyPutsTheFinalImageOnTheClipboard) {
    std::optional<bool> placed;
    road.copyFinished = [&](bool ok) { placed = ok; };
    road.copyImage(false, false);
    // copyFinished arrives through the event loop; the optional tells "not yet" from "failed".
    ASSERT_TRUE(test::waitFor([&] { return placed.has_value(); }));
    EXPECT_TRUE(*placed);
    EXPECT_EQ(hub.hides, 1);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    QImage back;
    ASSERT_TRUE(back.loadFromData(mime->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(back.size(), QSize(200, 120));
    EXPECT_EQ(back.pixel(25, 25), qRgb(255, 0, 0));
    EXPECT_FALSE(lastEvent(QStringLiteral("copyImage")).isEmpty());

    // A selection copy cuts the final image and clears the selection.
    placed.reset();
    // Exactly the red square. The cut has to come after painting: its corner (0, 0) is the final
    // image's (20, 20), which would be blue without the annotation.
    hub.selection = QRect(20, 20, 10, 10);
    road.copyImage(true, true);
    ASSERT_TRUE(test::waitFor([&] { return placed.has_value(); }));
    ASSERT_TRUE(back.loadFromData(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")),
                                  "PNG"));
    EXPECT_EQ(back.size(), QSize(10, 10));
    EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(hub.selectionResets, 1);
    // Still 1 from the first copy, so this one left the editor open.
    EXPECT_EQ(hub.hides, 1);
}

TEST_F(Road, FailedCopyKeepsTheClipboard) {
    // Known text goes in first, so a failed copy that cleared or replaced the clipboard would be
    // noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("precious"));
    // Gives a compile request whose source image is null. The null screenshot further down is
    // another failure: no request at all.
    hub.breakCompile = true;
    std::optional<bool> placed;
    road.copyFinished = [&](bool ok) { placed = ok; };
    road.copyImage(false, true);
    test::spin(50);
    // An empty optional does not equal false, so this also proves that copyFinished was called.
    EXPECT_EQ(placed, false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("precious"));

    hub.screenshot = QImage(); // no screenshot at all
    road.copyImage(false, false);
    EXPECT_EQ(hub.hides, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("precious"));
}

TEST_F(Road, SaveAsWritesTheFormatItsNameSays) {
    const QString folder = dir(QStringLiteral("as"));
    // The upper-case extension must survive in the file name, while the format is given separately
    // in lower case.
    hub.saveAsAnswer = OutputHub::SaveAsChoice{folder + QStringLiteral("/shot.PNG"), QStringLiteral("png")};
    road.saveImageAs(std::nullopt, QStringLiteral("SCR-20240107-njac"));
    QFile file(folder + QStringLiteral("/shot.PNG"));
    // Opened without waiting: Save As has written the file by the time it returns.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PNG file starts with byte 0x89 and the letters PNG, so this checks the content and not
    // just the name.
    EXPECT_TRUE(file.read(4).startsWith("\x89PNG"));
    EXPECT_EQ(lastEvent(QStringLiteral("saveImageAs")).value(QStringLiteral("format")),
              QStringLiteral("PNG"));
    ASSERT_EQ(hub.notices.size(), 1);
    EXPECT_EQ(hub.notices[0].message, file.fileName());

    // A failure warns and brings the editor back.
    hub.saveAsAnswer =
        OutputHub::SaveAsChoice{folder + QStringLiteral("/missing/dir/x.png"), QStringLiteral("png")};
    // The parent folders do not exist and are not created by Save As, so the write fails.
    road.saveImageAs(std::nullopt, QStringLiteral("x"));
    ASSERT_EQ(hub.warnings.size(), 1);
    EXPECT_TRUE(hub.warnings[0].startsWith(QStringLiteral("Failed to save file: ")));
    EXPECT_EQ(hub.shows, 1);
}

TEST_F(Road, SaveOfAnOpenedFileGoesThroughSaveAsInItsFolder) {
    const QString folder = dir(QStringLiteral("opened"));
    hub.opened = folder + QStringLiteral("/photo.jpg");
    hub.saveAsAnswer.reset(); // the user cancels
    road.saveImage(false, false);
    // The folder and the proposed name are the two parts of the opened path.
    EXPECT_EQ(hub.saveAsFolderAsked, folder);
    EXPECT_EQ(hub.saveAsNameAsked, QStringLiteral("photo.jpg"));
    EXPECT_FALSE(lastEvent(QStringLiteral("saveImage")).isEmpty());
    // photo.jpg itself was never created, so an empty folder means that the cancelled save wrote
    // nothing.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(Road, GifFirstTimeExplainsThenHides) {
    const QString folder = dir(QStringLiteral("gif"));
    // The two frames differ in size, 40x30 and 30x40, so the export must accept a pair that does
    // not match.
    QImage a(40, 30, QImage::Format_RGB32), b(30, 40, QImage::Format_RGB32);
    a.fill(Qt::red);
    b.fill(Qt::green);
    road.saveGIF(a, b, 0.4, folder);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/SCR-20240107-njac.gif")));
    EXPECT_EQ(hub.alerts, QStringList{QStringLiteral("\"Before/After\" Gif generation")});
    // The first GIF shows an explanation and keeps the editor open. The CreatedGIF flag it leaves
    // is what lets the second call skip the alert and hide the editor.
    EXPECT_EQ(hub.hides, 0);
    EXPECT_TRUE(Settings::shared().ever(QStringLiteral("CreatedGIF")));
    ASSERT_EQ(hub.notices.size(), 1);
    EXPECT_EQ(hub.notices[0].button, QStringLiteral("Open Files"));
    EXPECT_EQ(lastEvent(QStringLiteral("saveGIF")).value(QStringLiteral("objects")), QStringLiteral("R"));
    road.saveGIF(a, b, 0.4, folder);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/SCR-20240107-njac-2.gif")));
    EXPECT_EQ(hub.alerts.size(), 1);
    EXPECT_EQ(hub.hides, 1);
    // Unlike saved screenshots, the GIF does not carry the screen capture mark.
    EXPECT_FALSE(Xattr::get(folder + QStringLiteral("/SCR-20240107-njac.gif"),
                            QString::fromLatin1(ImageSaver::markAttribute)));
}

TEST_F(Road, ExportEventData) {
    // Overrides the pixel count alone, so large canvases can be reported without allocating them.
    struct SizedHub : TestHub {
        qint64 pixels = 0;
        qint64 canvasPixelCount() const override { return pixels; }
    } sized;
    OutputRoad r(sized);
    // Megapixels are rounded to one decimal: 1920 * 1080 is 2,073,600 and gives 2.1, while
    // 1,250,000 is exactly 1.25 and goes up to 1.3.
    const struct {
        qint64 pixels;
        double mp;
    } cases[] = {{1920 * 1080, 2.1}, {1000 * 1000, 1.0}, {1250000, 1.3}};
    for (const auto& c : cases) {
        sized.pixels = c.pixels;
        EXPECT_DOUBLE_EQ(r.exportEventData().value(QStringLiteral("canvasmp")).toDouble(), c.mp) << c.pixels;
    }
    // Values passed in are kept next to the computed ones.
    const QVariantMap data = r.exportEventData({{QStringLiteral("backdrop"), QStringLiteral("mine")}});
    EXPECT_EQ(data.value(QStringLiteral("backdrop")), QStringLiteral("mine"));
    EXPECT_EQ(data.value(QStringLiteral("objectsCount")), 1);
    EXPECT_EQ(data.value(QStringLiteral("overwriteAllowed")), false);
    EXPECT_TRUE(data.contains(QStringLiteral("insetmax")));
    sized.screenshot = QImage();
    // A null image has size 0x0, so the export data must still be built when there is no
    // screenshot.
    EXPECT_EQ(r.exportEventData().value(QStringLiteral("width")), 0);
}
