/*
 * Types into a text object and compiles the final image while that object is still being edited,
 * then checks its state, its string and one pixel of the picture. The hub supplies the screenshot,
 * HubOutput makes the compile request from it, and the paintObjects callback adds the drawn
 * objects.
 */
#include "annotations/CanvasFixture.h"

#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "content/OTHelper.h"
#include "content/ObjText.h"
#include "output/FinalImage.h"
#include "platform/layers/LayerRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace glimra;
using namespace glimra::test;

TEST(HubOutput, TextStillBeingTypedIsInTheFinalImage) {
    Canvas c(1, 400, 300);
    AppLogic hub;
    QImage shot(400, 300, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    hub.imgSource = shot;
    HubOutput out(hub);
    // The final image draws the objects' layers, as the editor window installs it.
    out.paintObjects = [](QPainter& painter) {
        const ObjectHandlers& o = ObjectHandlers::shared();
        for (const Layer* sub : o.layer->sortedSublayers())
            if (sub != o.lcanvas.get()) LayerRenderer::render(painter, *sub, Framer::shared().crop.height);
    };

    c.oh.createOnClick = QStringLiteral("ObjText");
    c.press(100, 150);
    c.release(100, 150);
    ASSERT_FALSE(c.oh.objects.empty());
    auto* text = dynamic_cast<ObjText*>(c.oh.objects.back().get());
    ASSERT_TRUE(text && text->state == "editing");
    for (const QChar ch : QStringLiteral("Saved")) {
        // Qt's letter key codes are the upper-case ones, so 'a' goes out as key 0x41 while the
        // event's text keeps the case to be typed.
        QKeyEvent down(QEvent::KeyPress, int(ch.toUpper().unicode()), {}, QString(ch));
        QCoreApplication::sendEvent(OTHelper::makeEditor(), &down);
    }

    // Nothing here ends the editing first: the state is "editing" up to this statement and must be
    // "unselected" after it.
    const auto image = FinalImage::compile(out.compileRequest());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(text->state, "unselected");
    EXPECT_EQ(text->text, "Saved");
    // The box's left inset, clear of the letters, in the image's top-down rows.
    const QColor px = image->pixelColor(int(text->rect.x1) + 1, 300 - int(text->rect.midY()));
    const QColor want = text->color.toRgb();
    // The channel differences are summed, so 2 + 2 + 2 passes and 3 + 2 + 2 fails.
    EXPECT_LE(std::abs(px.red() - want.red()) + std::abs(px.green() - want.green()) +
                  std::abs(px.blue() - want.blue()),
              6)
        << px.name().toStdString();
}
