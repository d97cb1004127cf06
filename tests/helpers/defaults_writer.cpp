// Writes keys "<prefix>0".."<prefix>N-1" into a defaults file, syncing after each, so two
// copies running at once exercise the merge of concurrent writers.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    glimra::UserDefaults defaults(path);
    for (int i = 0; i < count; ++i) {
        defaults.setInteger(prefix + QString::number(i), i);
        defaults.synchronize();
        QThread::usleep(200);
    }
    return 0;
}
