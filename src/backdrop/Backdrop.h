#pragma once

#include "annotations/Rect.h"
#include "core/KeyEvt.h"
#include "platform/layers/GradientLayer.h"
#include "platform/layers/Layer.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glimra {

class EditorKeys;
class EditorLayers;
class Framer;
class ObjectHandlers;
class Undo;
struct CompileRequest;

// The decorative canvas around the screenshot: a flat colour, a mesh, a gradient or a picture,
// with padding, rounded corners and a shadow under the image. One instance; everything runs on
// the main thread except the reading and blurring of backdrop pictures.
//
// Two rings lie around the image, in image pixels: the canvas expansion (padC*), room for
// annotations that reach beyond the image, and the backdrop paddings (padB*) outside it.
class Backdrop {
public:
    // Every choice of the backdrop panel. Stored as JSON in "bdrConfig" and in undo snapshots.
    struct Config {
        QString name = QStringLiteral("default");
        QString mode = QStringLiteral("mesh");
        QString colors = QStringLiteral("091022,0D2162,144CA0,2B91E2,56C3FF,9AEBFF");
        QString stops = QStringLiteral("0.15,0.3,0.6,0.8");
        QString gradStart = QStringLiteral("0.5,1.1");
        QString gradEnd = QStringLiteral("-0.33,-0.15");
        QString gradType = QStringLiteral("radial");
        std::optional<QString> meshType = QStringLiteral("mesh");
        double noise = 0.03;
        double padding = 68;
        double inset = -1;
        double innerRadius = 10;
        double outerRadius = 0;
        double ratio = 0;
        double minWidth = 0;
        qint64 seed = 0;
        double shadowIntensity = 0.5;
        qint64 isOn = 0;
        QString filepath;
        double blur = 0;

        template <class Self, class V> static void fields(Self& s, V& v) {
            v("name", s.name);
            v("mode", s.mode);
            v("colors", s.colors);
            v("stops", s.stops);
            v("gradStart", s.gradStart);
            v("gradEnd", s.gradEnd);
            v("gradType", s.gradType);
            v("meshType", s.meshType);
            v("noise", s.noise);
            v("padding", s.padding);
            v("inset", s.inset);
            v("innerRadius", s.innerRadius);
            v("outerRadius", s.outerRadius);
            v("ratio", s.ratio);
            v("minWidth", s.minWidth);
            v("seed", s.seed);
            v("shadowIntensity", s.shadowIntensity);
            v("isOn", s.isOn);
            v("filepath", s.filepath);
            v("blur", s.blur);
        }
    };

    // The counting key of the canvas-colour histogram.
    struct RGBColor {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const RGBColor&) const = default;
    };
    struct RGBColorHash {
        std::size_t operator()(const RGBColor& c) const {
            std::size_t h = c.r;
            h = h * 31 + c.g;
            return h * 31 + c.b;
        }
    };

    // What the backdrop asks of the editor window; each may be unset.
    struct Hub {
        std::function<void()> showPanel;       // the backdrop side panel
        std::function<void()> updateStatusBar; // the canvas size shown in the status line
    } hub;

    static Backdrop& shared();
    Backdrop();
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

    LayerPtr lbackdrop;
    LayerPtr lshadowGroup;
    std::vector<LayerPtr> lshadows;
    LayerPtr lnoise;
    std::shared_ptr<GradientLayer> lgradient;
    double padBT = 200, padBB = 240, padBL = 120, padBR = 80;
    double padCT = 0, padCB = 0, padCL = 0, padCR = 0;
    double shadowTargetOpacity = 0;
    QColor baseColor;
    QColor darkestColor;
    double canvasLimitH = 1920;
    double canvasLimitV = 1280;
    Config c;
    QString currentBgMode;
    std::optional<QImage> backdropImage;
    std::mutex lockFileLoading;
    // Counts the pictures asked for (main thread only): a blur that finishes after a newer
    // picture was asked for is dropped.
    int pictureGeneration = 0;
    QColor cachedCanvasColor = QColor(Qt::transparent);
    QString cachedCrop;
    // Guards the two cache fields above; taken inside the hub's image lock, never around it.
    std::mutex bestCanvasColorLock;

    static constexpr int shadowLayers = 5;
    static constexpr int meshSize = 80;
    static constexpr double maxMegapixels = 15.0;

    // Wires the backdrop into the canvas tree, the viewport, the object manager, the undo
    // history and the editor keys. Call before the first image is shown.
    void installInto(EditorLayers& layers, Framer& framer, ObjectHandlers& objects, Undo& undo,
                     EditorKeys& keys);
    // The final image's share: paddings, canvas colour, corner radius and the backdrop painter.
    void fillCompileRequest(CompileRequest& request);

    // Configuration.
    void applyConfig(const QVariantMap& dictionary);
    void applyConfigText(const QString& text);
    void saveConfig();
    QString configJSON(bool comparable) const;

    // Geometry, image pixels.
    Rect expandedImageRect() const;
    Rect fullCanvasRect() const;
    qint64 canvasPixelCount() const;
    static double megapixels(qint64 count);
    double outerRadiusPx() const;
    double innerRadiusPx() const;
    void setPaddings(double ratio, double padding);
    void updateCanvasPaddings();
    void reset();
    void turnOn(const QString& method);
    QVariantMap telemetryParams() const;
    void handleBackdropHotkey(int keyCode, KeyModifiers modifiers, const std::optional<QString>& characters);

    // Commands.
    void setAspect(const QString& text);
    void randomize(const QString& method);
    void reverse();
    void blurMeshLayer();
    void autocrop();

    // Layout and rendering.
    void layoutLayers();
    void layoutShadows();
    void setup(bool light);
    void setupFlat(const QColor& color);
    void setupMesh(const std::vector<QColor>& colors, const std::vector<double>& stops);
    void setupGradient(const std::vector<QColor>& colors, const std::vector<double>& stops,
                       const QString& type, const QString& start, const QString& end);
    // Paints the whole canvas, (0, 0) its top-left corner, for the final image.
    void renderForExport(QPainter& painter, const QSize& size);

    // Picture backdrops.
    void loadFile(const QString& path);
    // `average`: the picture's average colour when it was measured already (off the main
    // thread, for a large picture).
    void setupImage(std::optional<QColor> average = std::nullopt);
    void setupWallpaper();

    QColor bestCanvasColor();

    // The picture the backdrop layer shows (mesh or image), before it is cut to the canvas's shape.
    const QImage& picture() const { return pictureImage; }
    void setPicture(const QImage& image);

    // The colour and stop lists as the renderer reads `colors` and `stops`.
    static std::vector<QColor> colorList(const QString& colors);
    static std::vector<double> stopList(const QString& stops);
    // A whole C-locale decimal number, no spaces around it.
    static std::optional<double> decimal(const QString& text);
    // The shortest text that reads back as the number, with ".0" on whole numbers.
    static QString shortestText(double value);
    static QColor shadowColorFor(const QColor& darkest);

private:
    void redrawNow();
    void applyPictureToLayer();
    void finishLoad(const QImage& image);
    void startBlur(const QImage& picture);

    LayerPtr lshadowMask;
    QImage pictureImage;
    QRect pictureCut;
    qint64 pictureKey = 0;
};

} // namespace glimra
