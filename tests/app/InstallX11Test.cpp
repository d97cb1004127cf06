// An install into a fresh prefix registers the glimra: scheme: the desktop's own opener
// (xdg-open) then hands a URL to the running copy.
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using glimra::test::sandbox;
using glimra::test::waitFor;

namespace {

int runTo(const QString& program, const QStringList& args, const QProcessEnvironment& env, QString* output,
          int ms = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted() || !waitFor([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

} // namespace

TEST(Install, XdgOpenOfAGlimraUrlReachesTheRunningCopy) {
    const QString prefix = sandbox() + QStringLiteral("/prefix");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString out;
    ASSERT_EQ(runTo(QStringLiteral("cmake"), {"--install", GLIMRA_BINARY_DIR, "--prefix", prefix}, env, &out),
              0)
        << out.toStdString();
    const QString desktop = prefix + QStringLiteral("/share/applications/glimra.desktop");
    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + prefix + QStringLiteral("/bin/glimra %U")));
    EXPECT_TRUE(text.contains(QStringLiteral("x-scheme-handler/glimra;")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/bin/glimra-screencapture")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/glimra.svg")));

    // The opener finds the handler through this prefix's data folder only.
    env.insert(QStringLiteral("XDG_DATA_HOME"), prefix + QStringLiteral("/share"));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/nonexistent"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    env.remove(QStringLiteral("BROWSER"));
    ASSERT_EQ(runTo(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/glimra"}, env, &out),
              0);
    EXPECT_EQ(out.trimmed(), QStringLiteral("glimra.desktop"));

    QProcess running;
    QString log;
    QObject::connect(&running, &QProcess::readyReadStandardError,
                     [&] { log += QString::fromUtf8(running.readAllStandardError()); });
    running.start(QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra"), {});
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("NOTE: Glimra is ready")); }, 5000))
        << log.toStdString();
    ASSERT_EQ(runTo(QStringLiteral("xdg-open"), {"glimra://show"}, env, &out, 10000), 0) << out.toStdString();
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("NOTE: URL command \"show\"")); }, 5000))
        << log.toStdString();
    running.terminate();
    running.waitForFinished(3000);
}
