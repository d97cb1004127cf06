// A file dragged from another program onto the welcome screen of a running glimra process:
// it opens as it does when dropped on the canvas.
#include "capture/X11Fixtures.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// The editor window of the process, where the user sees it; empty while it is not shown.
QRect editorGeometry(const GlimraProcess& g) {
    QByteArray out;
    run(QStringLiteral("xdotool"),
        {"search", "--onlyvisible", "--pid", QString::number(g.process.processId()), "--name", "^Glimra$"},
        &out);
    for (const QString& id : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QByteArray info;
        run(QStringLiteral("xwininfo"), {"-id", id.trimmed()}, &info);
        const QString text = QString::fromUtf8(info);
        auto field = [&](const char* name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(text);
            return m.hasMatch() ? m.captured(1).toInt() : 0;
        };
        const QRect r(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                      field("Height"));
        if (r.width() >= 400) return r;
    }
    return {};
}

} // namespace

TEST(WelcomeDrop, AFileDroppedOnTheWelcomeOpensAsOnTheCanvas) {
    // A new user: the plain launch shows the editor with its welcome.
    GlimraProcess glimra;
    ASSERT_TRUE(glimra.saw(QStringLiteral("NOTE: Glimra is ready"), 10000)) << glimra.log.toStdString();
    QRect editor;
    ASSERT_TRUE(waitFor([&] { return !(editor = editorGeometry(glimra)).isEmpty(); }, 10000));

    const QColor colour(30, 170, 90);
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(colour);
    const QString file = sandbox() + QStringLiteral("/dropped.png");
    ASSERT_TRUE(image.save(file));

    QProcess source;
    source.start(QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-drag-source"),
                 {file, "5", "5", "80", "80"});
    ASSERT_TRUE(waitFor([&] { return source.canReadLine(); }, 10000));
    ASSERT_EQ(source.readLine().trimmed(), "ready");
    const QPoint target = editor.center();
    xdo({"mousemove", "40", "40", "mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = QPoint(40, 40) + (target - QPoint(40, 40)) * i / 8;
        xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
        spin(60);
    }
    spin(300);
    xdo({"mouseup", "1"});
    ASSERT_TRUE(waitFor([&] { return source.canReadLine(); }, 10000));
    // The drop was taken as a copy.
    EXPECT_EQ(source.readLine().trimmed(), "ended 1") << glimra.log.toStdString();
    source.waitForFinished(3000);

    // The image fills the middle of the editor, where the welcome was.
    QColor seen;
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            seen = QColor(shot.pixel(editor.center()));
            return std::abs(seen.red() - colour.red()) < 6 && std::abs(seen.green() - colour.green()) < 6 &&
                   std::abs(seen.blue() - colour.blue()) < 6;
        },
        5000))
        << seen.name().toStdString();
    EXPECT_TRUE(glimra.running());
}
