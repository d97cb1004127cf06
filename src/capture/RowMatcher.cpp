#include "capture/RowMatcher.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstdlib>

namespace glimra {

namespace {

// One hash per row over the whole width, and whether the row holds more than one colour.
struct RowPrints {
    std::vector<size_t> hash;
    std::vector<bool> telling;
};

RowPrints rowPrints(const QImage& frame) {
    const QImage img = frame.convertToFormat(QImage::Format_RGB32);
    RowPrints rows;
    rows.hash.resize(size_t(img.height()));
    rows.telling.resize(size_t(img.height()));
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(img.constScanLine(y));
        rows.hash[size_t(y)] = qHashBits(line, size_t(img.width()) * 4, 0);
        bool telling = false;
        for (int x = 1; x < img.width() && !telling; ++x)
            telling = line[x] != line[0];
        rows.telling[size_t(y)] = telling;
    }
    return rows;
}

struct Candidate {
    int shift;
    double mismatch; // share of the overlap's rows with content that differ
    int telling;     // rows with content that match
};

// Every shift at which the frames share at least a quarter of their rows, with the share of the
// rows with content there that differ (plain rows that match tell nothing); only shifts at which
// some rows with content match are kept.
std::vector<Candidate> candidates(const RowPrints& last, const RowPrints& current) {
    const int h = int(std::min(last.hash.size(), current.hash.size()));
    const int minOverlap = std::max(8, h / 4);
    const int minTelling = std::max(2, h / 100);
    std::vector<Candidate> out;
    for (int shift = -(h - minOverlap); shift <= h - minOverlap; ++shift) {
        const int from = std::max(0, -shift), to = std::min(h, h - shift);
        int differ = 0, telling = 0;
        for (int y = from; y < to; ++y) {
            if (last.hash[size_t(y + shift)] != current.hash[size_t(y)]) {
                ++differ;
            } else if (current.telling[size_t(y)]) {
                ++telling;
            }
        }
        if (telling >= minTelling) out.push_back({shift, double(differ) / double(differ + telling), telling});
    }
    return out;
}

} // namespace

std::optional<RowMatcher::Match> RowMatcher::match(const QImage& last, const QImage& current) {
    if (last.isNull() || last.size() != current.size()) return std::nullopt;
    const std::vector<Candidate> all = candidates(rowPrints(last), rowPrints(current));
    if (all.empty()) return std::nullopt;
    const auto best = std::min_element(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
        return a.mismatch < b.mismatch || (a.mismatch == b.mismatch && a.telling > b.telling);
    });
    // Rows that rarely agree anywhere: not content that moves by whole rows.
    if (best->mismatch > 0.25) return std::nullopt;
    Match m{best->shift, best->mismatch, {}};
    // The shifts that agree about as well as the best, a blinking caret or a changed row aside.
    // The rows either side of the best are one reading with it.
    for (const Candidate& c : all)
        if (c.mismatch <= best->mismatch + 0.02 && std::abs(c.shift - best->shift) > 1)
            m.others.push_back(c.shift);
    return m;
}

} // namespace glimra
