// An install into a fresh prefix registers the glimra: scheme: the desktop's own opener
// (xdg-open) then hands a URL to the running copy.
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using glimra::test::sandbox;
using glimra::test::waitFor;

namespace {

// Runs a program to its end and returns its exit code, or -1 if it did not start or was still
// running after ms milliseconds. On -1 the caller's output string keeps its old value, so a
// message printed from it may belong to an earlier run.
int runTo(const QString& program, const QStringList& args, const QProcessEnvironment& env, QString* output,
          int ms = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Error text joins standard output in one buffer, so the failure messages built from output
    // show both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted() || !waitFor([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        // A program that overran its time is killed and waited for, so it is not left running
        // behind the next step. One that never started gives these two calls nothing to do.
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
    // This copies what is already built in GLIMRA_BINARY_DIR, so the build must be complete before
    // the test runs.
    ASSERT_EQ(runTo(QStringLiteral("cmake"), {"--install", GLIMRA_BINARY_DIR, "--prefix", prefix}, env, &out),
              0)
        << out.toStdString();
    const QString desktop = prefix + QStringLiteral("/share/applications/glimra.desktop");
    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The Exec line has to name the prefix passed to this install; an entry written for another
    // prefix fails here.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + prefix + QStringLiteral("/bin/glimra %U")));
    EXPECT_TRUE(text.contains(QStringLiteral("x-scheme-handler/glimra;")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/bin/glimra-screencapture")));
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/glimra.svg")));

    // The opener finds the handler through this prefix's data folder only.
    env.insert(QStringLiteral("XDG_DATA_HOME"), prefix + QStringLiteral("/share"));
    // An unset or empty XDG_DATA_DIRS means the system's default folders, so a path that does not
    // exist is what keeps their desktop entries out of the lookup.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/nonexistent"));
    // With a desktop named in the environment, xdg-open passes the URL to that desktop's own
    // opener. Removing these variables leaves its generic path, which looks the handler up in the
    // folders set above.
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    // The generic path can fall back to the program in BROWSER, which would hide a handler that
    // was not found.
    env.remove(QStringLiteral("BROWSER"));
    // Asking for the handler first tells a failed registration apart from a failed launch further
    // down.
    ASSERT_EQ(runTo(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/glimra"}, env, &out),
              0);
    EXPECT_EQ(out.trimmed(), QStringLiteral("glimra.desktop"));

    QProcess running;
    QString log;
    // Connected before start(), so the first lines the program writes are collected too. Both
    // waits below search this growing log.
    QObject::connect(&running, &QProcess::readyReadStandardError,
                     [&] { log += QString::fromUtf8(running.readAllStandardError()); });
    // This copy comes from the build tree, while the desktop entry starts the one in the prefix.
    // The second process therefore has to pass the URL on to this one, whose log is the one
    // searched.
    running.start(QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra"), {});
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("NOTE: Glimra is ready")); }, 5000))
        << log.toStdString();
    ASSERT_EQ(runTo(QStringLiteral("xdg-open"), {"glimra://show"}, env, &out, 10000), 0) << out.toStdString();
    // An exit code of 0 from xdg-open only says that a handler was launched; the log line shows
    // that the command arrived.
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("NOTE: URL command \"show\"")); }, 5000))
        << log.toStdString();
    running.terminate();
    running.waitForFinished(3000);
}

// scripts/uninstall takes back what an install wrote, quits the copy running from it, and
// leaves alone what is not that install's: another start-at-login entry, other link handlers.
TEST(Install, UninstallRemovesTheInstallAndStopsItsRunningCopy) {
    // In the first row the login entry names the installed binary, so it goes, and [Default
    // Applications] stays because image/png is still in it. In the second row the entry names
    // another binary and stays, while the section is left empty and loses its header and one of
    // the two blank lines around it. The user's note, which follows the emptied section, must
    // survive.
    const struct {
        const char* autostartExec; // "" for the installed binary
        bool autostartRemoved;
        const char* mimeapps; // the list before; its glimra: line goes, and a section it empties
        const char* mimeappsAfter;
        bool ownFolders; // Glimra's data folder and a screenshot folder exist, to be named as kept
    } cases[] = {
        {"", true,
         "[Default Applications]\nx-scheme-handler/glimra=glimra.desktop\nimage/png=viewer.desktop\n",
         "[Default Applications]\nimage/png=viewer.desktop\n", false},
        {"/usr/bin/glimra", false,
         "[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/glimra=glimra.desktop\n\n# the user's note\n[Other]\na=b\n",
         "[Added Associations]\nimage/png=viewer.desktop;\n\n# the user's note\n[Other]\na=b\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autostartExec);
        const QString prefix = sandbox() + QStringLiteral("/prefix");
        // The rows share one prefix path, so it is emptied first; files left from an earlier
        // install would otherwise satisfy the existence checks below.
        QDir(prefix).removeRecursively();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString out;
        ASSERT_EQ(
            runTo(QStringLiteral("cmake"), {"--install", GLIMRA_BINARY_DIR, "--prefix", prefix}, env, &out),
            0)
            << out.toStdString();
        const QString bin = prefix + QStringLiteral("/bin/glimra");
        const QStringList installed = {bin, prefix + QStringLiteral("/bin/glimra-screencapture"),
                                       prefix + QStringLiteral("/share/applications/glimra.desktop"),
                                       prefix +
                                           QStringLiteral("/share/icons/hicolor/scalable/apps/glimra.svg")};
        // The files must be seen here first, or their absence after the uninstall would prove
        // nothing.
        for (const QString& path : installed)
            ASSERT_TRUE(QFile::exists(path)) << path.toStdString();

        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/autostart")));
        const QString autostart = config + QStringLiteral("/autostart/glimra.desktop");
        const QString exec = *c.autostartExec ? QString::fromUtf8(c.autostartExec) : bin;
        // True only if the file opened and took every byte. The QFile is closed when the lambda
        // returns, so the content is on disk before another process reads it.
        auto write = [](const QString& path, const QByteArray& text) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        ASSERT_TRUE(write(autostart, "[Desktop Entry]\nType=Application\nName=Glimra\nExec=\"" +
                                         exec.toUtf8() + "\"\n"));
        const QString mimeapps = config + QStringLiteral("/mimeapps.list");
        ASSERT_TRUE(write(mimeapps, c.mimeapps));
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/glimra");
        const QString shots = sandbox() + QStringLiteral("/My Shots");
        // The folders made here are not removed afterwards, so the order of the rows matters: a
        // row with ownFolders false placed after this one would still find the data folder.
        if (c.ownFolders) {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_TRUE(QDir().mkpath(shots));
            glimra::Settings::shared().setDefaultFolder(shots);
            // The app and the script are separate processes, so the folder setting has to be
            // written out before they start.
            glimra::UserDefaults::standard().synchronize();
        }

        QProcess running;
        QString log;
        QObject::connect(&running, &QProcess::readyReadStandardError,
                         [&] { log += QString::fromUtf8(running.readAllStandardError()); });
        // Unlike the test above, this starts the installed binary, since the uninstall has to stop
        // the copy that runs from its own prefix.
        running.start(bin, {});
        ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("NOTE: Glimra is ready")); }, 10000))
            << log.toStdString();

        // The script takes no arguments here; the prefix and the build folder reach it through the
        // environment.
        env.insert(QStringLiteral("GLIMRA_PREFIX"), prefix);
        env.insert(QStringLiteral("GLIMRA_BUILD_DIR"), QStringLiteral(GLIMRA_BINARY_DIR));
        ASSERT_EQ(runTo(QStringLiteral(GLIMRA_SOURCE_DIR "/scripts/uninstall"), {}, env, &out), 0)
            << out.toStdString();
        EXPECT_TRUE(waitFor([&] { return running.state() == QProcess::NotRunning; }, 10000))
            << out.toStdString();
        for (const QString& path : installed)
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        EXPECT_EQ(QFile::exists(autostart), !c.autostartRemoved);
        QFile list(mimeapps);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        EXPECT_EQ(list.readAll().toStdString(), std::string(c.mimeappsAfter));
        // What it says it kept is there, and what is not there it does not name.
        const QString kept = out.section(QStringLiteral("Kept:"), 1);
        // If "Kept:" is missing from the output, section() gives an empty string and the check for
        // the settings folder fails. That folder is expected in both rows, whatever ownFolders
        // says.
        const QString settings = config + QStringLiteral("/glimra");
        ASSERT_TRUE(QFileInfo(settings).isDir());
        EXPECT_TRUE(kept.contains(settings)) << out.toStdString();
        // Comparing with ownFolders tests both directions: the path must be named when the folder
        // was made, and must not be named when it was not.
        EXPECT_EQ(kept.contains(data), c.ownFolders) << out.toStdString();
        EXPECT_EQ(kept.contains(shots), c.ownFolders) << out.toStdString();
        EXPECT_EQ(QFileInfo(data).isDir(), c.ownFolders);
        // Still running only if the wait above timed out; the process is then killed so that it
        // does not reach the next row.
        if (running.state() != QProcess::NotRunning) running.kill();
        running.waitForFinished(3000);
    }
}
