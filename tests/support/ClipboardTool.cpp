/*
 * Reads and fills the clipboard by running xclip as a child process, with clipboardPngImage
 * polling clipboardBytes until a PNG decodes.
 */
#include "support/ClipboardTool.h"

#include "support/TestUtil.h"

#include <QProcess>

namespace glimra::test {

QByteArray clipboardBytes(const char* target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
    // After three seconds xclip is killed and reaped, and whatever it had printed is returned.
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000)) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

QImage clipboardPngImage(int ms) {
    QImage image;
    waitFor(
        [&] {
            const QByteArray png = clipboardBytes("image/png");
            if (png.startsWith("\x89PNG")) image = QImage::fromData(png, "PNG");
            return !image.isNull();
        },
        ms);
    return image;
}

void setClipboardText(const QByteArray& text) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
    p.waitForStarted(3000);
    p.write(text);
    // xclip reads its input to the end, so it needs the channel closed.
    p.closeWriteChannel();
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000);
}

} // namespace glimra::test
