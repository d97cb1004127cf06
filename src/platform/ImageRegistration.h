#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>

namespace glimra {

// Translational registration of two pictures of the same size by phase correlation.
class ImageRegistration {
public:
    struct Result {
        QPointF translation; // how far `moved` lies from `reference`: moved(p) = reference(p - t)
        double response = 0; // peak strength, 0..1; low for pictures with nothing in common
    };
    // Nothing with `error` set when the library fails; nothing without an error when the
    // pictures differ in size or are empty.
    static std::optional<Result> translation(const QImage& reference, const QImage& moved,
                                             QString* error = nullptr);
};

} // namespace glimra
