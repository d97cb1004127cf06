#include "platform/ProcessStart.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>

#include <ctime>

#include <unistd.h>

namespace glimra {

qint64 processStartMsecs() {
    static const qint64 start = [] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly)) return now;
        // The command name may hold spaces and parentheses: the fields start after its last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Field 22, the start in clock ticks since boot, is the 20th after the name.
        bool ok = false;
        const qint64 ticks = fields.value(19).toLongLong(&ok);
        const long hz = ::sysconf(_SC_CLK_TCK);
        struct timespec boot {};
        if (!ok || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
        const qint64 sinceBoot = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
        return now - (sinceBoot - ticks * 1000 / hz);
    }();
    return start;
}

} // namespace glimra
