#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace glimra::test {

// A real glimra process of this build, its standard error collected as it runs.
class GlimraProcess {
public:
    explicit GlimraProcess(const QStringList& args = {}, const QString& workingDir = {},
                           const QString& binary = defaultBinary());
    // With these variables set (or changed) in its environment, e.g. a runtime folder of its own.
    GlimraProcess(const QStringList& args, const QProcessEnvironment& changes);
    ~GlimraProcess(); // asks it to quit, then kills it if it does not
    GlimraProcess(const GlimraProcess&) = delete;
    GlimraProcess& operator=(const GlimraProcess&) = delete;

    // Waits until its standard error holds `text`.
    bool saw(const QString& text, int ms = 5000);
    bool finished(int ms);
    void signal(int sig);
    bool running() const { return process.state() == QProcess::Running; }

    // The most memory the process has held at once, in megabytes (-1 when it can't be read),
    // and a fresh start of that count from what it holds now.
    qint64 peakMegabytes() const;
    void resetPeak() const;

    static QString defaultBinary();
    // The environment of this test process with `changes` put over it.
    static QProcessEnvironment withChanges(const QProcessEnvironment& changes);

    QProcess process;
    QString log;
    bool started = false;

private:
    void start(const QStringList& args, const QString& binary);
};

} // namespace glimra::test
