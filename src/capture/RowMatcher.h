#pragma once

#include <QImage>

#include <optional>
#include <vector>

namespace glimra {

// How far content moved between two frames of one region, for content that scrolls by whole
// rows (terminals, editors, most lists): the frames' rows are compared as wholes at every shift
// their overlap allows, so a move is told from a neighbouring repeat of regular text by every
// row they share, not by a peak that each line pitch repeats.
class RowMatcher {
public:
    struct Match {
        int shift;               // rows the content moved up in the region; negative: down
        double mismatch;         // share of the shared rows with content that differ there
        std::vector<int> others; // shifts that agree as well, when the content repeats itself
    };
    // Nothing when the frames differ in size or no shift makes their rows agree (the content
    // moves by fractions of a row, or changed).
    static std::optional<Match> match(const QImage& last, const QImage& current);
};

} // namespace glimra
