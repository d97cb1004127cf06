#include "output/ClipboardWriter.h"

#include "output/ImageSaver.h"
#include "platform/DispatchQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>

namespace glimra {

namespace {

std::atomic<quint64> lastStarted{0};
quint64 lastApplied = 0; // main thread only

} // namespace

void ClipboardWriter::copyToClipboard(const QImage& image, double dpr, std::function<void(bool)> done) {
    const quint64 ticket = ++lastStarted;
    DispatchQueue::global(DispatchQueue::QoS::Background).async([image, dpr, ticket, done = std::move(done)] {
        QByteArray png = ImageSaver::encodePng(image, dpr);
        DispatchQueue::main().async([png = std::move(png), ticket, done] {
            bool placed = false;
            if (!png.isEmpty() && ticket > lastApplied) {
                lastApplied = ticket;
                auto* mime = new QMimeData();
                mime->setData(QStringLiteral("image/png"), png);
                QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
                placed = true;
            }
            if (done) done(placed);
        });
    });
}

} // namespace glimra
