#include "platform/layers/LayerDamage.h"

#include "platform/layers/LayerRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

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
// The serials of `now` outside a longest subsequence that has the order of `before` (both
// hold the same serials), sorted.
std::vector<quint64> outOfOrder(const std::vector<quint64>& before, const std::vector<quint64>& now) {
    std::size_t first = 0, last = now.size();
    while (first < last && before[first] == now[first])
        ++first;
    while (last > first && before[last - 1] == now[last - 1])
        --last;
    if (first == last) return {};
    std::vector<std::pair<quint64, std::size_t>> rank; // serial, place in `before`
    for (std::size_t i = first; i < last; ++i)
        rank.emplace_back(before[i], i);
    std::sort(rank.begin(), rank.end());
    std::vector<std::size_t> order; // places in `before`, in the order of `now`
    for (std::size_t i = first; i < last; ++i)
        order.push_back(
            std::lower_bound(rank.begin(), rank.end(), std::make_pair(now[i], std::size_t(0)))->second);
    // Longest increasing run by patience sorting, remembering each one's predecessor.
    std::vector<std::size_t> tails, tailAt, previous(order.size(), SIZE_MAX);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto it = std::lower_bound(tails.begin(), tails.end(), order[i]);
        const std::size_t k = std::size_t(it - tails.begin());
        if (k > 0) previous[i] = tailAt[k - 1];
        if (it == tails.end()) {
            tails.push_back(order[i]);
            tailAt.push_back(i);
        } else {
            *it = order[i];
            tailAt[k] = i;
        }
    }
    std::vector<bool> inRun(order.size(), false);
    for (std::size_t i = tailAt.empty() ? SIZE_MAX : tailAt.back(); i != SIZE_MAX; i = previous[i])
        inRun[i] = true;
    std::vector<quint64> out;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (!inRun[i]) out.push_back(now[first + i]);
    std::sort(out.begin(), out.end());
    return out;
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
    std::vector<quint64> keptBefore, keptNow; // the sublayers there then and now, in drawing order
    for (const auto& s : before) {
        if (contains(is, s.serial))
            keptBefore.push_back(s.serial);
        else
            add(s.reach);
    }
    for (const Layer* s : subs)
        if (drawnReach(s->serial())) keptNow.push_back(s->serial());
    // Where kept ones changed places in the drawing order, pixels change only where such a
    // one overlaps another, so within the ones that moved: all but a longest run that kept
    // its order. Each of those counts as new here, repainting where it was and where it is.
    const std::vector<quint64> moved = outOfOrder(keptBefore, keptNow);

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
