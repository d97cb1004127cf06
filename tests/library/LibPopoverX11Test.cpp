// The library popover of a real glimra process on the X server, placed under its tray icon.
#include "core/Settings.h"
#include "library/LibPopover.h"
#include "platform/UserDefaults.h"

#include "support/GlimraProcess.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include <optional>

using glimra::test::GlimraProcess;
using glimra::test::waitFor;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000)) p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where a window is on the screen, and its size, as the X server has it.
std::optional<QRect> geometry(const QString& id) {
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto number = [&](const char* label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
    };
    const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
    const auto w = number("Width"), h = number("Height");
    if (!x || !y || !w || !h || !info.contains(QStringLiteral("IsViewable"))) return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

// The mapped windows of the process with this exact name, by their geometry.
std::vector<QRect> windows(const GlimraProcess& g, const QString& name) {
    std::vector<QRect> out;
    const QStringList ids =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(g.process.processId()), QStringLiteral("--name"),
             QLatin1Char('^') + name + QStringLiteral("( — Glimra)?$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids)
        if (const auto r = geometry(id.trimmed())) out.push_back(*r);
    return out;
}

} // namespace

// Started with the library link before its tray icon sits in the tray: the popover still opens
// under the icon, not in a corner of the screen.
TEST(LibPopover, AColdStartWithTheLibraryLinkOpensUnderTheTrayIcon) {
    glimra::Settings& settings = glimra::Settings::shared();
    settings.setEverVisitedHotkeys(true);
    settings.setShowIntro(0);
    settings.setLibEnabled(true);
    glimra::UserDefaults::standard().synchronize();

    GlimraProcess g({QStringLiteral("glimra://lib")});
    ASSERT_TRUE(g.started);
    std::optional<QRect> popover;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto found = windows(g, QStringLiteral("Glimra Library"));
            if (!found.empty()) popover = found.front();
            return popover.has_value();
        },
        15000))
        << g.log.toStdString();
    // The tray icon is the small window bearing the app's name.
    std::optional<QRect> icon;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QRect& r : windows(g, QStringLiteral("Glimra")))
                if (r.width() < 100 && r.height() < 100) icon = r;
            return icon.has_value();
        },
        10000));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Once the icon is in its place, the popover hangs from it (or stands on it, for a tray at
    // the bottom of the screen).
    QRect last;
    const bool placed = waitFor(
        [&] {
            const auto found = windows(g, QStringLiteral("Glimra Library"));
            if (found.empty()) return false;
            last = found.front();
            return last.topLeft() == glimra::LibPopover::placeBelow(*icon, last.size(), screen);
        },
        10000);
    EXPECT_TRUE(placed) << "popover at " << last.x() << "," << last.y() << " icon at " << icon->x() << ","
                        << icon->y() << " " << icon->width() << "x" << icon->height();
    EXPECT_LE(last.left(), icon->center().x());
    EXPECT_GE(last.right(), icon->center().x());
}
