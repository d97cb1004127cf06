// A window of another application that drags a file out, as a file manager does: a press on
// it starts the drag of the file's address; it prints how the drag ended and exits.
// Usage: glimra-test-drag-source FILE X Y WIDTH HEIGHT
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class Source : public QWidget {
public:
    explicit Source(QString file)
        : QWidget(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                               Qt::WindowStaysOnTopHint),
          file(std::move(file)) {
        setWindowTitle(QStringLiteral("glimra test drag source"));
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file)});
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("ended %d\n", int(action));
        std::fflush(stdout);
        QTimer::singleShot(100, qApp, &QCoreApplication::quit);
    }
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(300, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }

private:
    QString file;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 6) return 2;
    Source source(QString::fromLocal8Bit(argv[1]));
    source.setGeometry(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    source.show();
    return app.exec();
}
