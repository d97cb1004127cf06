#pragma once

#include <QByteArray>
#include <QImage>

namespace glimra::test {

// The clipboard as another client sees it, through xclip; the event loop runs meanwhile, so
// the clipboard's owner may be this very process.
QByteArray clipboardBytes(const char* target);
// The clipboard's PNG once it holds one; a null image when none came within `ms`.
QImage clipboardPngImage(int ms);
// Puts text there, so that what comes next is known to be new.
void setClipboardText(const QByteArray& text);

} // namespace glimra::test
