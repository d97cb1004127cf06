#include "platform/layers/LayerDamage.h"

#include "platform/layers/LayerRenderer.h"

#include <algorithm>
#include <atomic>

namespace glimra {

namespace {
std::atomic<quint64> trackers{0};
// Antialiased edges and rounding may touch a pixel past a layer's box.
constexpr int margin = 2;
// Past this many separate places, one box around them repaints faster than each alone.
constexpr std::size_t maxRects = 16;

bool contains(const std::vector<quint64>& sorted, quint64 serial) {
    return std::binary_search(sorted.begin(), sorted.end(), serial);
}
} // namespace

LayerDamage::LayerDamage() : id(trackers.fetch_add(1) + 1) {}

QRegion LayerDamage::update(const Layer& root, const QTransform& rootTransform, double at,
                            const QRect& bounds, bool whole) {
    now = at;
    rects.clear();
    if (whole || rootSerial != root.serial()) {
        rootSerial = root.serial();
        record(root, rootTransform);
        return QRegion(bounds);
    }
    const QRect drawnAt = root.drawn.reach;
    visit(root, rootTransform, root.drawn.view == id ? &drawnAt : nullptr);
    if (rects.size() > maxRects) {
        QRect all;
        for (const QRect& r : rects)
            all |= r;
        rects.assign(1, all);
    }
    QRegion out;
    for (const QRect& r : rects)
        out += r.adjusted(-margin, -margin, margin, margin) & bounds;
    return out;
}

void LayerDamage::add(const QRect& r) {
    if (!r.isEmpty()) rects.push_back(r);
}

void LayerDamage::visit(const Layer& l, const QTransform& parentT, const QRect* drawnAt) {
    const QTransform t = l.localToSuperlayer(now) * parentT;
    Layer::DrawnRecord& d = l.drawn;
    const bool mine = drawnAt && d.view == id;
    if (mine && d.tree == l.treeVersion() && d.transform == t) return; // nothing here or below
    // A change of the layer itself (or of where it sits) repaints all it covered and covers;
    // so does any change below a shadow, which follows the whole tree. So does a layer this
    // view knows nothing of (new here, or last recorded by another view).
    if (!mine || d.own != l.ownVersion() || d.transform != t || LayerRenderer::shadowed(l)) {
        if (drawnAt) add(*drawnAt);
        record(l, t);
        add(d.reach);
        return;
    }
    const QRect reach = LayerRenderer::deviceReach(l, t, now);
    if (reach.isEmpty() && d.reach.isEmpty()) {
        // Drawn neither then nor now, so nothing below it was: what changed there does not
        // show, and its sublayers' records can wait until it is drawn (a change of the layer's
        // own, or one below that gives it a reach, brings them up to date).
        d.tree = l.treeVersion();
        d.subs.clear();
        for (const auto& s : l.sublayers())
            d.subs.push_back({s->serial(), QRect()});
        return;
    }
    // Only something below changed: the sublayers that left repaint where they were, the
    // ones that came or moved in the drawing order where they are; the rest see to themselves.
    const std::vector<Layer*> subs = l.sortedSublayers();
    std::vector<Layer::DrawnRecord::Sub> before = std::move(d.subs);
    std::vector<Layer::DrawnRecord::Sub> was = before;
    std::sort(was.begin(), was.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
    auto drawnReach = [&](quint64 serial) -> const QRect* {
        const auto it = std::lower_bound(was.begin(), was.end(), serial,
                                         [](const auto& a, quint64 v) { return a.serial < v; });
        return it != was.end() && it->serial == serial ? &it->reach : nullptr;
    };
    std::vector<quint64> is;
    is.reserve(subs.size());
    for (const Layer* s : subs)
        is.push_back(s->serial());
    std::sort(is.begin(), is.end());
    std::vector<quint64> keptBefore, keptNow;
    for (const auto& s : before) {
        if (contains(is, s.serial))
            keptBefore.push_back(s.serial);
        else
            add(s.reach);
    }
    for (const Layer* s : subs)
        if (drawnReach(s->serial())) keptNow.push_back(s->serial());
    // Where the kept ones changed places in the drawing order, each in that stretch counts as
    // new here: it repaints where it was and where it is.
    std::size_t first = 0, last = keptNow.size();
    while (first < last && keptBefore[first] == keptNow[first])
        ++first;
    while (last > first && keptBefore[last - 1] == keptNow[last - 1])
        --last;
    std::vector<quint64> moved(keptNow.begin() + std::ptrdiff_t(first),
                               keptNow.begin() + std::ptrdiff_t(last));
    std::sort(moved.begin(), moved.end());

    d.subs.clear();
    d.subs.reserve(subs.size());
    for (const Layer* s : subs) {
        const QRect* at = drawnReach(s->serial());
        if (at && contains(moved, s->serial())) {
            add(*at);
            at = nullptr;
        }
        visit(*s, t, at);
        d.subs.push_back({s->serial(), s->drawn.reach});
    }
    d.view = id;
    d.tree = l.treeVersion();
    d.transform = t;
    d.reach = reach;
}

void LayerDamage::record(const Layer& l, const QTransform& t) {
    Layer::DrawnRecord& d = l.drawn;
    d.view = id;
    d.tree = l.treeVersion();
    d.own = l.ownVersion();
    d.transform = t;
    d.reach = LayerRenderer::deviceReach(l, t, now);
    d.subs.clear();
    const std::vector<Layer*> subs = l.sortedSublayers();
    d.subs.reserve(subs.size());
    for (const Layer* s : subs) {
        record(*s, s->localToSuperlayer(now) * t);
        d.subs.push_back({s->serial(), s->drawn.reach});
    }
}

} // namespace glimra
