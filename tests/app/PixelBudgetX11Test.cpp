// Images past the editor's pixel budget reached from the library: pinned, looked at and
// copied from a running glimra, with what it told the user and the memory it took.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "platform/UserDefaults.h"

#include "support/BlankPng.h"
#include "support/GlimraProcess.h"
#include "support/NoticeDaemon.h"
#include "support/ProcessWindows.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

using namespace glimra;
using namespace glimra::test;

namespace {
QPoint windowOrigin(const QString& id) {
    QByteArray out;
    run(QStringLiteral("xdotool"), {"getwindowgeometry", id}, &out);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(QString::fromLatin1(out));
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

} // namespace

// A 225-megapixel screenshot in the library (a 700 KB file): its cell, Quick Look and Pin each
// read it without decoding it whole, and Pin says why it does not open it.
TEST(PixelBudget, AHugeScreenshotInTheLibraryIsShownSmallAndRefusedAsAPin) {
    NoticeDaemon notices;
    ASSERT_TRUE(notices.ready());
    const QString folder = QDir(sandbox()).filePath(QStringLiteral("Screenshots"));
    QDir().mkpath(folder);
    const QString name = QStringLiteral("SCR-20240101-00000.png");
    ASSERT_TRUE(writeBlankPng(QDir(folder).filePath(name), 15000, 15000, true));
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setLibEnabled(true);
    s.setDefaultFolderURL(folder);
    s.setNotificationType(QStringLiteral("system"));
    UserDefaults::standard().synchronize();
    // Indexed already: the library only shows it.
    DataLayer store(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), s.libStoreKey());
    store.write(store.encodeRec({{QStringLiteral("filename"), name},
                                 {QStringLiteral("ts"), QStringLiteral("1704100000")},
                                 {QStringLiteral("ocr"), QStringLiteral("~")},
                                 {QStringLiteral("colors"), QStringLiteral("#3060c0")},
                                 {QStringLiteral("basecolor"), QStringLiteral("#3060c0")},
                                 {QStringLiteral("width"), QStringLiteral("15000")},
                                 {QStringLiteral("height"), QStringLiteral("15000")}}),
                false);

    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", notices.address.toUtf8());
    auto glimra = std::make_unique<GlimraProcess>();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    // A small image opened first, as a user does before: the image readers' limits are set up.
    const QString small = sandbox() + QStringLiteral("/small.png");
    {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(small));
        GlimraProcess second(QStringList{small});
        ASSERT_TRUE(second.finished(5000));
    }
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 300x200"), 10000)) << glimra->log.toStdString();
    spin(500);
    const QStringList before = visibleWindowsOf(*glimra);
    {
        GlimraProcess second(QStringList{QStringLiteral("glimra://lib")});
        ASSERT_TRUE(second.finished(5000));
    }
    QString library;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QString& id : visibleWindowsOf(*glimra))
                if (!before.contains(id)) library = id;
            return !library.isEmpty();
        },
        5000));
    // The cell turns from the recorded colour to the black of the picture once its thumbnail is read.
    const QPoint cell = windowOrigin(library) + QPoint(95, 175);
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, cell.x(), cell.y(), 1, 1).toImage();
            return !shot.isNull() && qGray(shot.pixel(0, 0)) < 30;
        },
        15000));
    EXPECT_LT(glimra->peakMegabytes(), 600) << "megabytes at the peak, with the cell shown";

    click(cell);
    spin(300);
    glimra->resetPeak();
    xdo({"key", "space"});
    QStringList withLook;
    EXPECT_TRUE(
        waitFor([&] { return (withLook = visibleWindowsOf(*glimra)).size() > before.size() + 1; }, 10000))
        << "no Quick Look panel";
    EXPECT_LT(glimra->peakMegabytes(), 600) << "megabytes at the peak, after Quick Look";
    xdo({"key", "space"});
    spin(500);

    glimra->resetPeak();
    xdo({"key", "ctrl+p"});
    EXPECT_TRUE(notices.shown(QStringLiteral(
        "It is 15000 × 15000 pixels, 225 megapixels; Glimra opens images of up to 200 megapixels.")))
        << notices.history().toStdString();
    EXPECT_TRUE(notices.shown(QStringLiteral("Can't pin image"))) << notices.history().toStdString();
    EXPECT_LT(glimra->peakMegabytes(), 600) << "megabytes at the peak, after Pin";
    EXPECT_TRUE(glimra->running());
}

// Several large images handed over at once are read one at a time: the memory at the peak is
// about what one of them takes, not one image's worth for each; the last one shows, and one
// past the budget among them says why it does not open.
TEST(PixelBudget, ImagesHandedOverAtOnceShareOneBudget) {
    NoticeDaemon notices;
    ASSERT_TRUE(notices.ready());
    Settings& s = Settings::shared();
    s.setEverVisitedHotkeys(true);
    s.setShowIntro(0);
    s.setNotificationType(QStringLiteral("system"));
    UserDefaults::standard().synchronize();
    const QString small = sandbox() + QStringLiteral("/small.png");
    {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(small));
    }
    // 16 megapixels each: a few hundred megabytes to decode and prepare, far inside the budget.
    const QString large = sandbox() + QStringLiteral("/large.png");
    ASSERT_TRUE(writeBlankPng(large, 4000, 4000, true));
    const QString huge = sandbox() + QStringLiteral("/huge.png");
    ASSERT_TRUE(writeBlankPng(huge, 15000, 15000, true));

    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", notices.address.toUtf8());
    auto glimra = std::make_unique<GlimraProcess>();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();
    auto handOver = [](const QStringList& files) {
        GlimraProcess second(files);
        ASSERT_TRUE(second.finished(5000));
    };
    const QString smallNote = QStringLiteral("NOTE: screenshot 300x200");
    const QString largeNote = QStringLiteral("NOTE: screenshot 4000x4000");
    // The memory taken above what the process held with the small image shown, while `files`
    // are handed over together and the last one is shown.
    auto extraWhileOpening = [&](const QStringList& files, int largeShown) -> qint64 {
        const qsizetype smallShown = glimra->log.count(smallNote);
        handOver({small});
        EXPECT_TRUE(waitFor([&] { return glimra->log.count(smallNote) > smallShown; }, 10000));
        spin(1500); // what the last image left is given back
        glimra->resetPeak();
        const qint64 rest = glimra->peakMegabytes();
        handOver(files);
        EXPECT_TRUE(waitFor([&] { return glimra->log.count(largeNote) >= largeShown; }, 30000))
            << glimra->log.toStdString();
        spin(1000);
        return glimra->peakMegabytes() - rest;
    };
    const qint64 one = extraWhileOpening({large}, 1);
    const qint64 many = extraWhileOpening({large, large, huge, large, large, large}, 2);
    EXPECT_GT(one, 100) << "one large image took no memory to open";
    EXPECT_LT(many, one * 3 / 2 + 64)
        << "megabytes above rest for six at once, against " << one << " for one";
    EXPECT_TRUE(notices.shown(QStringLiteral(
        "It is 15000 × 15000 pixels, 225 megapixels; Glimra opens images of up to 200 megapixels.")))
        << notices.history().toStdString();
    EXPECT_TRUE(glimra->running());
}
