/*
 * Measures how far one picture is shifted against another: both become single-channel float
 * matrices, as OpenCV's phase correlation requires, and an exception it throws turns into an empty
 * result with its message in `error`.
 */
#include "platform/ImageRegistration.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace glimra {

namespace {

cv::Mat grayFloat(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // Borrows the pixels of `gray` with their own stride, since QImage pads rows to four bytes;
    // convertTo then copies them, so `out` outlives `gray`.
    const cv::Mat view(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
                       size_t(gray.bytesPerLine()));
    cv::Mat out;
    view.convertTo(out, CV_32F);
    return out;
}

} // namespace

std::optional<ImageRegistration::Result> ImageRegistration::translation(const QImage& reference,
                                                                        const QImage& moved, QString* error) {
    if (reference.isNull() || moved.isNull() || reference.size() != moved.size()) return std::nullopt;
    try {
        const cv::Mat a = grayFloat(reference), b = grayFloat(moved);
        double response = 0;
        const cv::Point2d t = cv::phaseCorrelate(a, b, cv::noArray(), &response);
        return Result{QPointF(t.x, t.y), response};
    } catch (const cv::Exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace glimra
