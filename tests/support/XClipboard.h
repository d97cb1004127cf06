#pragma once

#include "support/TestUtil.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace glimra::test {

// The clipboard's content of one type as another client reads it (xclip), "" when there is none.
// The event loop runs meanwhile, so this process may own the clipboard itself.
inline QByteArray xclipOut(const char* target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 3000)) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

} // namespace glimra::test
