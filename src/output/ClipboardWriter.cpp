/*
 * Encodes an image or reads a file on a background queue, then puts the bytes on the clipboard
 * from the main thread. Both entry points draw a ticket from one shared counter at the moment of
 * the call, and the main-thread step compares it with the last ticket applied, so the order of the
 * calls decides, not the order in which the background work ends.
 */
#include "output/ClipboardWriter.h"

#include "output/ImageSaver.h"
#include "platform/DispatchQueue.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>

namespace glimra {

namespace {

std::atomic<quint64> lastStarted{0};
quint64 lastApplied = 0; // main thread only

// Hands the encoded bytes to the clipboard on the main thread, unless a newer copy got there first.
void place(QByteArray bytes, const QString& type, quint64 ticket, std::function<void(bool)> done) {
    DispatchQueue::main().async([bytes = std::move(bytes), type, ticket, done = std::move(done)] {
        bool placed = false;
        // If copy 2 lands before copy 1, lastApplied is 2 and ticket 1 ends with `done(false)`.
        // Empty bytes leave lastApplied alone, so a failed newer copy doesn't shut out an older
        // one.
        if (!bytes.isEmpty() && ticket > lastApplied) {
            lastApplied = ticket;
            auto* mime = new QMimeData();
            mime->setData(type, bytes);
            // The clipboard takes ownership of `mime`.
            QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
            placed = true;
        }
        if (done) done(placed);
    });
}

} // namespace

void ClipboardWriter::copyToClipboard(const QImage& image, double dpr, std::function<void(bool)> done) {
    const quint64 ticket = ++lastStarted;
    DispatchQueue::global(DispatchQueue::QoS::Background).async([image, dpr, ticket, done = std::move(done)] {
        place(ImageSaver::encodePng(image, dpr), QStringLiteral("image/png"), ticket, done);
    });
}

void ClipboardWriter::copyFile(const QString& path, const QString& type, std::function<void(bool)> done) {
    const quint64 ticket = ++lastStarted;
    DispatchQueue::global(DispatchQueue::QoS::Background).async([path, type, ticket, done = std::move(done)] {
        QFile file(path);
        place(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), type, ticket, done);
    });
}

} // namespace glimra
