#pragma once

// A real editor (window, canvas, object manager, backdrop) offscreen with a screenshot loaded
// through the hub, and the final image compiled the way a save compiles it.

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/HubOutput.h"
#include "backdrop/Backdrop.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "core/Json.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/FinalImage.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace glimra::test {

// The title of the notice on screen, or "" when none is shown.
inline QString noticeTitle() {
    const auto& label = Notifier::shared().customHeader;
    return label ? label->text() : QString();
}

inline QImage solid(int w, int h, const QColor& colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// A flat-coloured backdrop without grain or shadow, so pixels can be checked exactly.
inline Backdrop::Config plainConfig(const QString& colour = QStringLiteral("FF0000")) {
    Backdrop::Config c;
    c.mode = QStringLiteral("flat");
    c.colors = colour;
    c.noise = 0;
    c.padding = 50;
    c.innerRadius = 0;
    c.outerRadius = 0;
    c.shadowIntensity = 0;
    return c;
}

struct Editor {
    MainWindowController window;
    ViewController* controller;
    Backdrop& b = Backdrop::shared();

    explicit Editor(const QImage& image, double dpr = 1.0) : controller(new ViewController(window)) {
        AppLogic::shared().winMain = &window;
        // Notices are built into the editor window that is open now, not an earlier test's.
        Notifier::shared().winNotifier.reset();
        // Every test starts from a fresh backdrop record, also when the cases share one process.
        b.c = Backdrop::Config{};
        b.currentBgMode.clear();
        b.backdropImage.reset();
        b.setPicture(QImage());
        Settings::shared().setBdrConfig(QString());
        QImage shot = image;
        shot.setDevicePixelRatio(dpr);
        loaded = AppLogic::shared().loadImage(shot, false);
        Framer& f = Framer::shared();
        f.area = Rect(0, 0, 1200 * dpr, 900 * dpr);
    }

    // Switches the backdrop on from a stored configuration, as the toggle does.
    void turnOn(const Backdrop::Config& config) {
        Backdrop::Config stored = config;
        stored.isOn = 1;
        Settings::shared().setBdrConfig(encode(stored));
        b.turnOn(QStringLiteral("test"));
    }

    std::optional<QImage> compile() { return FinalImage::compile(controller->output().compileRequest()); }

    bool loaded = false;
};

// Brightness on a 0...765 scale: the sum of the three channels.
inline int sum(QRgb p) {
    return qRed(p) + qGreen(p) + qBlue(p);
}

} // namespace glimra::test
