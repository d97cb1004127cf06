#pragma once

#include "output/OutputHub.h"

namespace glimra {

class AppLogic;

// The hub's side of the output road: the current screenshot as AppLogic and the canvas hold
// it, the folder chooser, and the notices.
class HubOutput : public OutputHub {
public:
    explicit HubOutput(AppLogic& hub);

    std::optional<CompileRequest> compileRequest() override;
    QSize imageSize() const override;
    std::optional<QDateTime> screenshotDate() const override;
    QMap<QString, QString>& metadata() override;
    double dpr() const override;
    qint64 canvasPixelCount() const override;
    QVariantMap backdropTelemetry() const override;
    JpegRule jpegRule() const override;
    QString openedURL() const override;
    int objectsCount() const override;
    QString typesSummary() const override;
    QString texts() const override;

    void hideMainWindow() override;
    void showMainWindow() override;
    void showFirstHideHint() override;

    std::optional<QString> folderWithAccessURL() const override;
    void selectDefaultFolder(std::function<void(const QString& folder)> whenReady,
                             std::function<void()> cancelled = {}) override;

    bool libraryExists() const override;
    void indexFile(const QString& path, const QMap<QString, QString>& metadata) override;
    bool libraryHasRecord(const QString& fileName) const override;
    void dropThumbnail(const QString& path) override;
    void reloadGallery() override;
    void reindexFile(const QString& path) override;

    void notify(const QString& title, const QString& message, const QString& button,
                std::function<void()> action) override;
    void warn(const QString& title, const QString& message) override;
    void alert(const QString& title, const QString& message) override;
    void setUploadsItemVisible(bool visible) override;

    std::optional<QImage> preCrop(const QImage& image) override {
        return preCropHook ? preCropHook(image) : std::optional<QImage>(image);
    }
    void resetSelection() override {
        if (resetSelectionHook) resetSelectionHook();
    }
    // The crop tool's share of copying the selection; installed by the crop tool.
    std::function<std::optional<QImage>(const QImage&)> preCropHook;
    std::function<void()> resetSelectionHook;
    // Draws the annotations for the final image; installed by the object manager.
    std::function<void(QPainter&)> paintObjects;
    // False when the scene is empty: the final image is then the screenshot itself.
    std::function<bool()> hasObjects;

private:
    AppLogic& hub;
};

} // namespace glimra
