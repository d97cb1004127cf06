/*
 * Works in two passes over records matched by file name. The first walks the copy's own list and
 * uses the base to tell which side changed a record; the second appends those found only in the
 * file's list. The merged content and the differences return together in one Result.
 */
#include "library/StoreMerge.h"

#include <algorithm>

namespace glimra {

QString StoreMerge::nameOf(const LibRecord& record) {
    return record.value(QStringLiteral("filename"));
}

StoreMerge::Result StoreMerge::merge(const std::vector<Entry>& ours, const QHash<QString, LibRecord>& base,
                                     const std::vector<Entry>& theirs, const QSet<QString>& dropped,
                                     bool theirsWhole) {
    QHash<QString, const Entry*> onFile;
    onFile.reserve(qsizetype(theirs.size()));
    for (const Entry& t : theirs) {
        const QString name = nameOf(t.record);
        if (!onFile.contains(name)) onFile.insert(name, &t);
    }

    Result out;
    out.file.reserve(std::max(ours.size(), theirs.size()));
    QSet<QString> ourNames;
    ourNames.reserve(qsizetype(ours.size()));
    for (const Entry& o : ours) {
        const QString name = nameOf(o.record);
        ourNames.insert(name);
        // With A in the base: ours A and file B gives B; ours C and file B keeps C; ours A with no
        // line in the file is removed, provided the whole file was read. A name the base lacks
        // counts as ours.
        const auto b = base.constFind(name);
        // Only a record this copy left as it found it can have changed elsewhere.
        if (b != base.constEnd() && *b == o.record) {
            const auto t = onFile.constFind(name);
            if (t == onFile.constEnd()) {
                if (!theirsWhole) {
                    out.file.push_back(o);
                    continue;
                }
                out.removed.push_back(o.record);
                continue;
            }
            if ((*t)->record != *b) {
                out.file.push_back(**t);
                out.replaced.emplace_back(o.record, (*t)->record);
                continue;
            }
        }
        out.file.push_back(o);
    }
    for (const Entry& t : theirs) {
        const QString name = nameOf(t.record);
        if (ourNames.contains(name) || dropped.contains(name)) continue;
        // The first line of a name only: later ones are duplicates the next load drops anyway.
        if (onFile.value(name) != &t) continue;
        out.file.push_back(t);
        out.added.push_back(t.record);
    }
    return out;
}

} // namespace glimra
