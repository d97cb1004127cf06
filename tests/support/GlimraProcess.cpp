/*
 * Runs the glimra binary as a child and gathers its standard error in `log`, which the waiting
 * methods search. Both constructors prepare the process and then go through start(); the
 * destructor ends it, takes in the remaining output and fails the current test if a sanitizer
 * reported anything. The memory methods read and reset the kernel's own count under /proc.
 */
#include "support/GlimraProcess.h"

#include <QRegularExpression>

#include <QFile>

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

namespace glimra::test {

QString GlimraProcess::defaultBinary() {
    return QStringLiteral(GLIMRA_BINARY_DIR "/src/glimra");
}

GlimraProcess::GlimraProcess(const QStringList& args, const QString& workingDir, const QString& binary) {
    // An empty folder leaves the child in the test's own current folder.
    if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
    start(args, binary);
}

GlimraProcess::GlimraProcess(const QStringList& args, const QProcessEnvironment& changes) {
    process.setProcessEnvironment(withChanges(changes));
    start(args, defaultBinary());
}

QProcessEnvironment GlimraProcess::withChanges(const QProcessEnvironment& changes) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Can add or replace variables, but not remove one that the test process has.
    for (const QString& name : changes.keys())
        env.insert(name, changes.value(name));
    return env;
}

void GlimraProcess::start(const QStringList& args, const QString& binary) {
    // Connected before the start, so that no early output is missed.
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [this] { log += QString::fromUtf8(process.readAllStandardError()); });
    process.start(binary, args);
    started = process.waitForStarted(5000);
}

GlimraProcess::~GlimraProcess() {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        // After a kill this waits for the process to be gone; after a clean exit it returns at
        // once.
        process.waitForFinished(3000);
    }
    // In the checked build a fault the app met (a bad access, undefined behaviour) fails the
    // test that drove it, even when the app went on or met it on the way out.
    log += QString::fromUtf8(process.readAllStandardError());
    for (const char* mark : {"ERROR: AddressSanitizer", ": runtime error: "}) {
        if (!log.contains(QLatin1String(mark))) continue;
        ADD_FAILURE() << "The app reported:\n" << log.toStdString();
        // One failure carries the whole log, so a second mark would only repeat it.
        break;
    }
}

bool GlimraProcess::saw(const QString& text, int ms) {
    return waitFor([&] { return log.contains(text); }, ms);
}

bool GlimraProcess::finished(int ms) {
    // Also true at once for a process that never started.
    return waitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
}

void GlimraProcess::signal(int sig) {
    ::kill(pid_t(process.processId()), sig);
}

} // namespace glimra::test

namespace glimra::test {

qint64 GlimraProcess::peakMegabytes() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // VmHWM is the peak resident size in kB. The division rounds down: 204800 kB gives 200, and
    // 2047 kB gives 1.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB"))
                                          .match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() / 1024 : -1;
}

void GlimraProcess::resetPeak() const {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process.processId()));
    // Linux takes a 5 written here as the order to set VmHWM back to the current resident size. If
    // the file can't be opened, the old peak stays.
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace glimra::test
