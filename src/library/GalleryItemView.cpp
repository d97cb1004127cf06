/*
 * Paints one gallery cell at a time and turns presses and menu choices on a cell into actions of
 * the library controller. Items and sizes are read by row index from the gallery object, which
 * this class refers to but does not own. A thumbnail comes from the cache, or is requested when
 * the cache has none. A press is paired with the previous press on the same file; a quick pair and
 * a menu entry both end in the controller's itemAction, except deletion, which goes through
 * deleteSelected.
 */
#include "library/GalleryItemView.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/GalleryDelegate.h"
#include "library/LibViewController.h"
#include "library/ThumbnailCache.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>

namespace glimra {

namespace {

// The suffix is compared in lower case, so shot.PNG gets the PNG icon; a file with another suffix,
// or none, gets the JPEG one.
QIcon fileIcon(const QString& path) {
    const bool png = QFileInfo(path).suffix().toLower() == QLatin1String("png");
    return QIcon(png ? QStringLiteral(":/images/20-lib-file-png.svg")
                     : QStringLiteral(":/images/20-lib-file-jpeg.svg"));
}

} // namespace

GalleryItemView::GalleryItemView(GalleryDelegate& gallery, LibViewController& controller)
    : QStyledItemDelegate(&controller), gallery(gallery), controller(controller) {
    // Copies of the clock function share this one timer, which lives as long as the last of them.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return double(started->nsecsElapsed()) / 1e9; };
}

QSize GalleryItemView::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return index.data(Qt::SizeHintRole).toSize();
}

void GalleryItemView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const int row = index.row();
    // Both vectors are checked before indexing, so a row without an item or a size paints nothing.
    if (row < 0 || row >= int(gallery.records.size()) || row >= int(gallery.sizes.size())) return;
    const LibObject& item = gallery.records[size_t(row)];
    const QSize size = gallery.sizes[size_t(row)];
    // The view's rectangle includes the spacing, and half of it goes before the cell: with a gap
    // of 12, a rectangle starting at x 100 gives a cell starting at 106.
    const QRectF cell(option.rect.x() + GalleryDelegate::gap / 2.0,
                      option.rect.y() + gallery.lineSpacing / 2.0, size.width(), size.height());
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QColor accent = option.palette.color(QPalette::Highlight);
    // The list branch returns early and so has its own restore(). Without it, this cell's pen and
    // brush would carry over to the next cell drawn with the same painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    if (gallery.listLayout) {
        if (selected) {
            QColor fill = accent;
            fill.setAlphaF(0.15);
            // A pen 2 wide is centred on its path, so insetting the path by 1 keeps the whole
            // stroke inside the cell.
            painter->setPen(QPen(accent, 2.0));
            painter->setBrush(fill);
            painter->drawRoundedRect(cell.adjusted(1, 1, -1, -1), 6, 6);
        }
        fileIcon(item.fileURL).paint(painter, QRect(int(cell.x()) + 2, int(cell.y()) + 1, 20, 20));
        painter->setPen(option.palette.color(QPalette::Text));
        // The icon covers x 2 to 22 of the cell, so text starting at 24 leaves 2 pixels between
        // them.
        const QRectF textRect = cell.adjusted(24, 0, -4, 0);
        const QString name = option.fontMetrics.elidedText(QFileInfo(item.fileURL).fileName(),
                                                           Qt::ElideMiddle, int(textRect.width()));
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
        return;
    }

    QPainterPath clip;
    clip.addRoundedRect(cell, 6, 6);
    // A picture scaled to fill the cell can be larger than it; the clip cuts off the excess and
    // rounds the corners.
    painter->setClipPath(clip);
    painter->fillRect(cell, item.baseColor.isValid() ? item.baseColor : QColor(0x80, 0x80, 0x80));
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize cover = row < int(gallery.uncropped.size()) ? gallery.uncropped[size_t(row)] : size;
    // The request is in device pixels and for the uncropped cover: 200 × 150 at a ratio of 1.5
    // asks for 300 × 225. The cell's own size stands in when the row has no uncropped entry.
    const QSize wanted(int(std::lround(cover.width() * dpr)), int(std::lround(cover.height() * dpr)));
    ThumbnailCache& cache = ThumbnailCache::shared();
    if (const auto image = cache.cached(item.fileURL, wanted)) {
        const double ratio = image->height() > 0 ? double(image->width()) / image->height() : 1.0;
        // A 1200 × 800 picture in a 120 × 120 cell is drawn at 180 × 120, losing 30 on each side.
        // One of 1200 × 200 has ratio 6, so it is drawn whole at 120 × 20 with the base colour
        // around it.
        QSizeF drawn =
            QSizeF(image->size())
                .scaled(cell.size(), fitWhole(ratio) ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        const QRectF target(cell.center().x() - drawn.width() / 2, cell.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        painter->drawImage(target, *image);
    } else {
        // Nothing more is drawn for the picture in this pass, so the base colour filled above
        // stays visible.
        cache.request(item.fileURL, wanted);
    }
    painter->setClipping(false);
    if (selected) {
        painter->setPen(QPen(accent, 2.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(cell.adjusted(1, 1, -1, -1), 6, 6);
        QColor fill = accent;
        fill.setAlphaF(0.15);
        painter->setPen(QPen(option.palette.color(QPalette::Base), 1.0));
        painter->setBrush(fill);
        // The accent ring covers the outer 2 pixels; this 1-wide line, inset by 2.5, covers the
        // pixel from 2 to 3, directly inside it.
        painter->drawRoundedRect(cell.adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    } else {
        painter->setPen(QPen(QColor(0, 0, 0, 26), 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    painter->restore();
}

bool GalleryItemView::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // When the press was made, as the window system stamped it: a busy moment of the app
        // must not pull two presses apart or push them together. Made-up events carry no stamp.
        const double now = mouse->timestamp() != 0 ? double(mouse->timestamp()) / 1000.0 : clock();
        const QString cell = gallery.url(index.row()).value_or(QString());
        // Each press within the delay of the same cell's previous one counts: three quick
        // clicks act twice.
        const auto last = lastClick.constFind(cell);
        // A stored time later than now never pairs, so a clock that jumps back cannot fake a
        // double click. This must be settled before removeIf, which may erase the entry that last
        // points to.
        const bool second = last != lastClick.constEnd() && now >= *last && now - *last < doubleClickSeconds;
        // Presses older than the delay can pair with nothing any more (nor can any from before
        // the stamps' 49-day wrap).
        lastClick.removeIf([now](const auto& entry) {
            return now < entry.value() || now - entry.value() >= doubleClickSeconds;
        });
        // The time is stored after a pair too: presses at 0, 0.3 and 0.6 seconds act at 0.3 and
        // again at 0.6.
        lastClick.insert(cell, now);
        if (second) onDoubleClick(index.row());
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// A row without a file is reported here, whereas runAction ignores it silently.
void GalleryItemView::onDoubleClick(int row) {
    const auto url = gallery.url(row);
    if (!url) {
        Telemetry::shared().oops(QStringLiteral("onDoubleClick()"), QStringLiteral("No URL"));
        return;
    }
    controller.itemAction(Settings::shared().libAction(), *url, QStringLiteral("dblClick"), nullptr);
}

void GalleryItemView::runAction(int row, const QString& action) {
    const auto url = gallery.url(row);
    if (!url) return;
    // Only Quick Look is given the library window as its sender; other actions get null.
    QWidget* sender = action == QLatin1String("quicklook") ? controller.window() : nullptr;
    controller.itemAction(action, *url, QStringLiteral("contextMenu"), sender);
}

std::unique_ptr<QMenu> GalleryItemView::buildMenu(int row) {
    // The selection is changed before the entries are built, because the Delete title counts the
    // selected rows further down.
    if (const auto url = gallery.url(row)) controller.selectItem(QFileInfo(*url).fileName());
    auto menu = std::make_unique<QMenu>();
    const auto add = [&](const QString& title, const QKeySequence& keys, const QString& action) {
        QAction* a = menu->addAction(title);
        // Shown, not bound: the library window's own key handling does the work.
        a->setShortcut(keys);
        a->setShortcutVisibleInContextMenu(true);
        a->setShortcutContext(Qt::WidgetShortcut);
        // The row is turned into a file only when the entry is chosen. Delete ignores the row and
        // works on the selection. With this as the context object, the connection ends if the
        // delegate is destroyed.
        connect(a, &QAction::triggered, this, [this, row, action] {
            if (action == QLatin1String("delete"))
                controller.deleteSelected(QStringLiteral("contextMenu"));
            else
                runAction(row, action);
        });
        return a;
    };
    add(QStringLiteral("Quick Look"), QKeySequence(Qt::Key_Space), QStringLiteral("quicklook"));
    add(QStringLiteral("Edit in Glimra"), QKeySequence(Qt::Key_Return), QStringLiteral("glimra"));
    add(QStringLiteral("Open in Default App"), {}, QStringLiteral("open"));
    add(QStringLiteral("Show in Files"), {}, QStringLiteral("finder"));
    add(QStringLiteral("Copy as Image"), QKeySequence(Qt::CTRL | Qt::Key_C), QStringLiteral("copy"));
    add(QStringLiteral("Pin"), QKeySequence(Qt::CTRL | Qt::Key_P), QStringLiteral("pin"));
    const int n = int(gallery.selectedRows().size());
    QAction* del = add(QStringLiteral("Delete (") + QString::number(n) + QLatin1Char(')'),
                       QKeySequence(Qt::CTRL | Qt::Key_Backspace), QStringLiteral("delete"));
    del->setObjectName(QStringLiteral("menuDelete"));
    return menu;
}

} // namespace glimra
