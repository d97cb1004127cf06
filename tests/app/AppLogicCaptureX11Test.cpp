// Images a running glimra process is asked to open, read from outside: what it told the user
// (a notification daemon's history) and how much memory it took on the way.
#include "capture/X11Fixtures.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/BlankPng.h"
#include "support/GlimraProcess.h"
#include "support/NoticeDaemon.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using namespace glimra;
using namespace glimra::test;

namespace {

void handOver(const QStringList& args) {
    GlimraProcess second(args);
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(second.finished(5000));
}

// xclip serves the file as the clipboard's PNG from the background.
void clipboardPng(const QString& path) {
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", path});
    ASSERT_TRUE(waitFor([&] { return owner.state() == QProcess::NotRunning; }, 5000));
    spin(300);
}

// The editor window of the process (the tray icon bears the same name, but is small).
QString editorWindow(const GlimraProcess& g) {
    QString found;
    waitFor(
        [&] {
            QByteArray out;
            run(QStringLiteral("xdotool"),
                {"search", "--onlyvisible", "--pid", QString::number(g.process.processId()), "--name",
                 "^Glimra$"},
                &out);
            for (const QString& id : QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QByteArray info;
                run(QStringLiteral("xwininfo"), {"-id", id.trimmed()}, &info);
                const QRegularExpressionMatch width =
                    QRegularExpression(QStringLiteral("Width: (\\d+)")).match(QString::fromLatin1(info));
                if (width.hasMatch() && width.captured(1).toInt() >= 400) found = id.trimmed();
            }
            return !found.isEmpty();
        },
        10000);
    return found;
}

} // namespace

TEST(AppLogicCapture, ImagesPastThePixelBudgetAreRefusedWithTheReasonBeforeDecoding) {
    NoticeDaemon notices;
    ASSERT_TRUE(notices.ready());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Settings::shared().setEverVisitedHotkeys(true);
    Settings::shared().setShowIntro(0);
    UserDefaults::standard().synchronize();
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", notices.address.toUtf8());
    auto glimra = std::make_unique<GlimraProcess>();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_TRUE(glimra->started);
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra->log.toStdString();

    // 225 megapixels from a 30 KB file; 22000 pixels on a side alone would let it in.
    const QString huge = sandbox() + QStringLiteral("/huge.png");
    ASSERT_TRUE(writeBlankPng(huge, 15000, 15000));
    const QString reason = QStringLiteral(
        "It is 15000 × 15000 pixels, 225 megapixels; Glimra opens images of up to 200 megapixels.");
    const QString small = sandbox() + QStringLiteral("/small.png");
    {
        QImage image(500, 300, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(small));
    }

    // Opened as a file: the reason names the file.
    handOver({huge});
    EXPECT_TRUE(notices.shown(QStringLiteral("huge.png: ") + reason)) << notices.history().toStdString();
    EXPECT_TRUE(glimra->saw(QStringLiteral("Failed to open image file")));

    // Loaded from the clipboard.
    clipboardPng(huge);
    handOver({QStringLiteral("glimra://load/clipboard")});
    EXPECT_TRUE(notices.shown(QStringLiteral("Can't load image from the clipboard")))
        << notices.history().toStdString();
    EXPECT_TRUE(notices.shown(reason)) << notices.history().toStdString();

    // Pasted as an object over an open screenshot (Ctrl+V in the editor).
    handOver({small});
    ASSERT_TRUE(glimra->saw(QStringLiteral("NOTE: screenshot 500x300"), 10000)) << glimra->log.toStdString();
    const QString editor = editorWindow(*glimra);
    ASSERT_FALSE(editor.isEmpty()) << glimra->log.toStdString();
    xdo({"windowactivate", "--sync", editor});
    spin(300);
    xdo({"key", "ctrl+v"});
    EXPECT_TRUE(notices.shown(QStringLiteral("Can't paste the image"))) << notices.history().toStdString();

    // Dropped from another program onto the screenshot: refused from its header.
    QByteArray info;
    run(QStringLiteral("xwininfo"), {"-id", editor}, &info);
    auto field = [&](const char* name) {
        return QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"))
            .match(QString::fromLatin1(info))
            .captured(1)
            .toInt();
    };
    const QPoint centre(field("Absolute upper-left X") + field("Width") / 2,
                        field("Absolute upper-left Y") + field("Height") / 2);
    QProcess source;
    source.start(QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-drag-source"),
                 {huge, "5", "5", "80", "80"});
    ASSERT_TRUE(waitFor([&] { return source.canReadLine(); }, 10000));
    ASSERT_EQ(source.readLine().trimmed(), "ready");
    xdo({"mousemove", "40", "40", "mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = QPoint(40, 40) + (centre - QPoint(40, 40)) * i / 8;
        xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
        spin(60);
    }
    spin(300);
    xdo({"mouseup", "1"});
    ASSERT_TRUE(waitFor([&] { return source.canReadLine(); }, 10000));
    source.waitForFinished(3000);
    EXPECT_TRUE(waitFor([&] { return notices.notices().size() >= 4; }, 10000))
        << notices.history().toStdString();
    const QList<QPair<QString, QString>> told = {
        {QStringLiteral("Can't open the image"), QStringLiteral("huge.png: ") + reason},
        {QStringLiteral("Can't load image from the clipboard"), reason},
        {QStringLiteral("Can't paste the image"), reason},
        {QStringLiteral("Can't open the image"), QStringLiteral("huge.png: ") + reason},
    };
    EXPECT_EQ(notices.notices(), told) << notices.history().toStdString();

    // Nothing of the large image was decoded on the way.
    EXPECT_TRUE(glimra->running());
    const qint64 peak = glimra->peakMegabytes();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 600) << "megabytes at the peak";
}
