#pragma once

#include "platform/layers/Layer.h"

#include <QSizeF>
#include <QString>

namespace glimra {

enum class TextAlignment { Natural, Left, Center, Right, Justified };

// A layer that draws a string upright from the top of its bounds.
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> make() { return std::make_shared<TextLayer>(); }
    Kind kind() const override { return Kind::Text; }

    const QString& string() const { return string_; }
    void setString(const QString& text);
    // Empty: the application's font family.
    const QString& fontFamily() const { return fontFamily_; }
    void setFontFamily(const QString& family);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    // 100 (thin) to 900 (black); 400 regular, 500 medium, 700 bold.
    int fontWeight() const { return fontWeight_; }
    void setFontWeight(int weight);
    const QColor& foregroundColor() const { return foregroundColor_; }
    void setForegroundColor(const QColor& color);
    TextAlignment alignmentMode() const { return alignment_; }
    void setAlignmentMode(TextAlignment alignment);
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool wrapped);

    // The size the string needs at the current font, in layer units.
    QSizeF preferredFrameSize() const;

private:
    QString string_;
    QString fontFamily_;
    double fontSize_ = 36;
    int fontWeight_ = 400;
    QColor foregroundColor_ = Qt::white;
    TextAlignment alignment_ = TextAlignment::Natural;
    bool wrapped_ = false;
};

} // namespace glimra
