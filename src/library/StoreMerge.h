#pragma once

#include "library/GrabData.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

namespace glimra {

// Brings together the records one copy of Glimra holds and what the store file holds now, when
// other copies may have written to the file since this one last read or wrote it. Records are
// known by their file name. A copy keeps what it changed itself; what only the file changed
// (records added, re-analysed or removed by another copy) comes from the file; records this
// copy removed stay removed.
class StoreMerge {
public:
    struct Entry {
        LibRecord record;
        QByteArray line; // the record's line as the file holds it, or empty: not written yet
    };
    struct Result {
        std::vector<Entry> file;      // what the file is to hold, in order
        std::vector<LibRecord> added; // records of the file that the copy lacks
        // (the copy's record as it was handed over, the file's newer one)
        std::vector<std::pair<LibRecord, LibRecord>> replaced;
        std::vector<LibRecord> removed; // the copy's records as handed over, gone from the file
        bool changesCopy() const { return !added.empty() || !replaced.empty() || !removed.empty(); }
    };

    // `ours`: the copy's records in its order; `base`: the file's records by name as the copy
    // last read or wrote them; `theirs`: what the file holds now, in file order (the first
    // line of a name counts); `dropped`: names the copy removed since. When some lines of the
    // file could not be read (`theirsWhole` false), a record missing from it may be one of
    // those: it is kept rather than taken as removed.
    static Result merge(const std::vector<Entry>& ours, const QHash<QString, LibRecord>& base,
                        const std::vector<Entry>& theirs, const QSet<QString>& dropped,
                        bool theirsWhole = true);

    static QString nameOf(const LibRecord& record);
};

} // namespace glimra
