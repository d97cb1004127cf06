// The library's popover in a running glimra, read from its pixels on the X server: the
// coloured popover view gives it one dark frame around the light body.
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

TEST(CtrlColoredPopoverViewX11, TheLibraryPopoverHasADarkFrameAroundItsLightBody) {
    const QString folder = sandbox() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    Settings& s = Settings::shared();
    s.setDefaultFolderURL(folder);
    s.setLibEnabled(true);
    UserDefaults::standard().setBool(QStringLiteral("libAllowOCR"), false);
    EditorProcess app;
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    app.hand(QStringLiteral("glimra://lib"));
    std::optional<EditorProcess::Window> popover;
    ASSERT_TRUE(waitFor([&] {
        for (const EditorProcess::Window& w : app.windows())
            if (w.name.startsWith(QLatin1String("Glimra Library"))) popover = w;
        return popover.has_value();
    })) << app.windowList().toStdString();

    const QColor dark = QColor::fromRgbF(0.16f, 0.16f, 0.17f);
    QImage shown;
    // The outermost ring of pixels, all round, is the dark ground; inside it, at mid-height,
    // the light body.
    auto ring = [&] {
        int off = 0;
        const int w = shown.width(), h = shown.height();
        for (int x = 0; x < w; ++x)
            off += !EditorProcess::near(shown.pixelColor(x, 0), dark, 2) +
                   !EditorProcess::near(shown.pixelColor(x, h - 1), dark, 2);
        for (int y = 0; y < h; ++y)
            off += !EditorProcess::near(shown.pixelColor(0, y), dark, 2) +
                   !EditorProcess::near(shown.pixelColor(w - 1, y), dark, 2);
        return off;
    };
    EXPECT_TRUE(waitFor([&] {
        shown = app.grabber.grab(popover->client);
        return !shown.isNull() && ring() == 0;
    })) << ring()
        << " pixels of the frame are not the dark ground";
    const QColor body = shown.pixelColor(shown.width() / 2, shown.height() * 2 / 3);
    EXPECT_GT(body.lightness(), 200) << "the body is not light";
}
