// A window of another application that takes drops: it prints what a drop carried and exits.
// Usage: glimra-test-drop-target X Y WIDTH HEIGHT
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

// Each handler flushes after printing: output to a pipe is held in a buffer, and a program waiting
// there for "ready" or "done" would see nothing until exit.
class Target : public QWidget {
public:
    Target() { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        std::printf("enter %s\n", qPrintable(e->mimeData()->formats().join(QLatin1Char(','))));
        std::fflush(stdout);
        e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override {
        const QMimeData* mime = e->mimeData();
        for (const QUrl& url : mime->urls())
            std::printf("url %s\n", qPrintable(url.toLocalFile()));
        // Without a picture in the drop the cast gives a null QImage, so the line reads "image
        // 0x0".
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        std::printf("image %dx%d\n", image.width(), image.height());
        std::printf("action %d\n", int(e->proposedAction()));
        std::printf("done\n");
        std::fflush(stdout);
        e->acceptProposedAction();
        // The delay lets the event loop run on after this handler returns, so the source can still
        // learn that its drop was taken.
        QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    }
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(300, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Counted after QApplication has removed the Qt options it knows from argc.
    if (argc != 5) return 2;
    Target target;
    target.setWindowTitle(QStringLiteral("glimra drop target"));
    target.setGeometry(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    target.show();
    // Ends a run that gets no drop; the exit code is 0 then too, so only "done" tells the two
    // apart.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
