/*
 * Keeps the library's screenshot records in memory and in step with the store file and the
 * pictures in the folder. Loading reads the store on the global queue, drops duplicates, sorts by
 * time and rebuilds the name index; adding, deleting and syncing change the list and then write
 * the store. recLock guards the records, the index, the dropped names and the store's own copy,
 * and is released before save(), which takes it itself. Names taken out wait in dropped until a
 * rewrite succeeds, so the merge with the file knows they were removed on purpose.
 */
#include "library/ScreenLib.h"

#include "core/ColorMagic.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "library/IndexMachine.h"
#include "platform/DispatchQueue.h"
#include "platform/ParallelFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace glimra {

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Created on first use and empty until makeShared() fills it, so shared() can return null.
std::unique_ptr<ScreenLib>& sharedSlot() {
    static std::unique_ptr<ScreenLib> lib;
    return lib;
}

QString storePath(const QString& folder) {
    return QDir(folder).filePath(QLatin1String(DataLayer::fileName));
}

// One absolute spelling for each path, without a trailing slash or dot segments: "/home/x/../lib/"
// becomes "/home/lib".
QString folderText(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Oldest first, which lets lastRecords() and search() take the newest from the end. Records of
// equal time keep their order.
void sortByTs(std::vector<std::shared_ptr<GrabData>>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->ts() < b->ts(); });
}

} // namespace

ScreenLib::ScreenLib(const QString& folder) : ScreenLib(folder, Settings::shared()) {}

ScreenLib::ScreenLib(const QString& folder, Settings& settings)
    : settings(settings), data(storePath(folderText(folder)),
                               settings.getString(QStringLiteral("libStoreKey"),
                                                  QStringLiteral("Hq2mZpT8vLx3NcRb6YsWe9GdKa4UfJn"))) {
    setLibFolder(folderText(folder));
    // Whole seconds, rounded to the nearest: 1600 ms gives 2.
    clock = [] { return qint64(std::llround(QDateTime::currentMSecsSinceEpoch() / 1000.0)); };
    warn = [](const QString& title, const QString& message) { Notifier::shared().warn(title, message); };
    // The store can report from a worker thread, so the warning is passed on to the main queue.
    // The weak pointer tells the queued call whether the library has been destroyed meanwhile.
    data.onProblem = [this, alive = std::weak_ptr<int>(life)](const QString& title, const QString& message) {
        console(title + QStringLiteral(": ") + message);
        DispatchQueue::main().async([this, alive, title, message] {
            if (alive.lock() && warn) warn(title, message);
        });
    };
    indexMachine = std::make_unique<IndexMachine>(*this);
}

ScreenLib::~ScreenLib() = default;

ScreenLib* ScreenLib::shared() {
    return sharedSlot().get();
}

void ScreenLib::dropShared() {
    auto& slot = sharedSlot();
    if (!slot) return;
    // Loading and indexing run on the global queue with this library.
    DispatchQueue::global().waitIdle();
    slot.reset();
}

// The folder counts only when the library is first made; setFolder() moves an existing one.
ScreenLib& ScreenLib::makeShared(const QString& folder) {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<ScreenLib>(folder);
    return *slot;
}

void ScreenLib::setFolder(const QString& folder) {
    const QString text = folderText(folder);
    setLibFolder(text);
    {
        std::scoped_lock guard(recLock);
        data.setUrl(storePath(text));
        data.records.clear();
        dropped.clear();
    }
    load();
}

// onLoadStart runs at once on the caller's thread, onLoadEnd later on the main queue. Does nothing
// while the library is switched off.
void ScreenLib::load() {
    if (!settings.getBool(QStringLiteral("libEnabled"), false)) return;
    loaded = false;
    loading = true;
    if (onLoadStart) onLoadStart();
    DispatchQueue::global().async([this] { loadData(); });
}

void ScreenLib::loadData() {
    // One load at a time: a second one waits here instead of mixing its steps with the first.
    std::scoped_lock loadGuard(loadLock);
    timerStart(QStringLiteral("Load Data"));
    if (indexMachine) indexMachine->clearQueue();
    // Read without any lock held: saves and adds may run meanwhile, and the store's records are
    // only ever touched under recLock.
    std::optional<std::vector<LibRecord>> read = data.readRecords();
    {
        std::scoped_lock guard(recLock);
        // After a failed read the list is rebuilt from the records the store already holds, which
        // setFolder() has emptied.
        if (read) data.records = std::move(*read);
        dropped.clear();
        records.clear();
        records.reserve(data.records.size());
        for (const LibRecord& map : data.records)
            records.push_back(std::make_shared<GrabData>(map));
    }
    // Before the sort, so that of two records with one name the first in the store's order stays.
    // The index comes after both steps, since each of them can shift positions.
    dedup();
    {
        std::scoped_lock guard(recLock);
        sortByTs(records);
    }
    reindex();
    recalcTopColors();
    loaded = true;
    DispatchQueue::main().async([this, alive = std::weak_ptr<int>(life)] {
        if (!alive.lock()) return;
        loading = false;
        if (onLoadEnd) onLoadEnd();
    });
    timerEnd(QStringLiteral("Load Data"));
}

// Names are compared without case: "Shot.png" and "shot.png" count as one picture.
void ScreenLib::dedup() {
    timerStart(QStringLiteral("Dedup"));
    bool removed = false;
    {
        std::scoped_lock guard(recLock);
        QSet<QString> seen;
        for (const auto& record : records) {
            const QString name = record->text(QStringLiteral("filename")).toLower();
            if (seen.contains(name)) {
                record->deleteMePlease = true;
                dropped.insert(record->text(QStringLiteral("filename")));
                removed = true;
            } else {
                seen.insert(name);
            }
        }
        removeMarkedLocked();
    }
    timerEnd(QStringLiteral("Dedup"));
    if (removed) save();
}

// Maps each file name to its position in records, so it has to run again after a removal or a
// sort. The caller holds recLock.
void ScreenLib::reindexLocked() {
    filenames.clear();
    for (int i = 0; i < int(records.size()); ++i)
        filenames.insert(records[i]->text(QStringLiteral("filename")), i);
}

// Erases the marked records in one pass and shifts the later ones down, which leaves the positions
// in filenames stale until the next reindex.
void ScreenLib::removeMarkedLocked() {
    records.erase(
        std::remove_if(records.begin(), records.end(), [](const auto& r) { return r->deleteMePlease; }),
        records.end());
}

void ScreenLib::reindex() {
    std::scoped_lock guard(recLock);
    reindexLocked();
}

// Takes no lock: the callers here hold recLock. The name must match in case, and a stale position
// past the end gives null instead of a read outside the list.
std::shared_ptr<GrabData> ScreenLib::recordForFilename(const QString& name) const {
    const auto it = filenames.constFind(name);
    if (it == filenames.constEnd() || *it < 0 || *it >= int(records.size())) return nullptr;
    return records[*it];
}

// A known name is merged into its record and the store rewritten; a new one is appended to the
// list and to the file, which spares a full rewrite for each screenshot.
void ScreenLib::add(const std::shared_ptr<GrabData>& record) {
    if (!settings.getBool(QStringLiteral("libEnabled"), false) || !record) return;
    std::unique_lock guard(recLock);
    const QString name = record->text(QStringLiteral("filename"));
    const auto it = filenames.constFind(name);
    if (it != filenames.constEnd() && *it >= 0 && *it < int(records.size())) {
        const int i = *it;
        const auto& existing = records[i];
        // The new values win and keys missing from the new record survive, such as an "ocr" text
        // found earlier. When both are the same object the loop is skipped, as it would insert
        // into the map it is reading.
        if (existing != record)
            for (auto kv = record->content.cbegin(); kv != record->content.cend(); ++kv)
                existing->content.insert(kv.key(), kv.value());
        // The content was changed directly, so the values cached from it have to be renewed.
        existing->refreshCaches();
        filenames.insert(name, i);
        guard.unlock();
        save();
        return;
    }
    records.push_back(record);
    filenames.insert(name, int(records.size()) - 1);
    // A name that comes back must not be taken out of the file by the next save.
    dropped.remove(name);
    data.records.push_back(record->content);
    const bool appended = data.appendRecord(record->content);
    guard.unlock();
    // The store is not a file of ours to add to (a link, a damaged or refused file): a full
    // rewrite puts one in its place.
    if (!appended) save();
}

// Each file goes to the trash first and its record is dropped after that, so a picture that could
// not be moved keeps its record and brings up a warning.
void ScreenLib::deleteUrls(const QStringList& urls) {
    qsizetype before = 0;
    {
        std::scoped_lock guard(recLock);
        before = qsizetype(records.size());
        for (const QString& url : urls) {
            const auto record = recordForFilename(QFileInfo(url).fileName());
            if (!record) continue;
            // Only the record's own file inside the library folder is ever moved.
            const auto own = record->fileURL();
            // The lookup goes by name alone, so "/tmp/a.png" would find the library's a.png;
            // comparing the full paths skips it.
            if (!own || QDir::cleanPath(QFileInfo(url).absoluteFilePath()) != *own) continue;
            QString inTrash;
            QFile file(*own);
            if (!file.moveToTrash()) {
                Telemetry::shared().oops(QStringLiteral("delete(urls:)"),
                                         QStringLiteral("Deletion error: ") + file.errorString());
            } else {
                inTrash = file.fileName();
            }
            if (!inTrash.isEmpty()) {
                record->deleteMePlease = true;
                dropped.insert(record->text(QStringLiteral("filename")));
            } else if (warn)
                warn(QStringLiteral("Failed to delete ") + QFileInfo(*own).fileName(),
                     QStringLiteral("Is file being used elsewhere?"));
        }
        removeMarkedLocked();
    }
    reindex();
    // The store is written a little later on the global queue, so the caller does not wait for the
    // file.
    if (recordCount() < before)
        DispatchQueue::global().asyncAfter(std::chrono::milliseconds(100),
                                           [this, alive = std::weak_ptr<int>(life)] {
                                               if (const auto keep = alive.lock()) save();
                                           });
}

// Compares the records with the names found in the folder. A missing picture is first stamped with
// the time and goes for good once the stamp is older than goneLimit; if it returns before that,
// the stamp is cleared. The result tells whether stamps changed: a removal alone is saved but
// returns false.
bool ScreenLib::sync(const QSet<QString>& files) {
    bool changed = false;
    bool goneChanged = false;
    bool removed = false;
    {
        std::scoped_lock guard(recLock);
        const qint64 now = clock();
        for (const auto& record : records) {
            const QString name = record->text(QStringLiteral("filename"));
            const qint64 g = record->gone();
            const bool present = files.contains(name);
            if (!present && g == 0) {
                record->setGone(now);
                changed = goneChanged = true;
                console(QStringLiteral("MARKED FOR DELETION  |   ") + name);
            } else if (present && g >= 1) {
                record->setGone(0);
                changed = goneChanged = true;
                console(QStringLiteral("RESURRECTED          |   ") + name);
            }
            // Read again because the stamp may just have changed: a picture that came back now has
            // 0 and is kept, however old its former stamp was.
            const qint64 current = record->gone();
            if (current >= 1 && now - current > goneLimit) {
                record->deleteMePlease = true;
                dropped.insert(name);
                changed = removed = true;
                console(QStringLiteral("REMOVED FROM THE LIB |      ") + name);
            }
        }
        removeMarkedLocked();
        if (removed) reindexLocked();
    }
    if (changed) save();
    return goneChanged;
}

// Takes a snapshot under the lock and writes the file without it, so other threads can use the
// records during the write. If the rewrite gives no result, the dropped names stay for the next
// save.
void ScreenLib::save() {
    if (!settings.getBool(QStringLiteral("libEnabled"), false)) return;
    timerStart(QStringLiteral("lib:save"));
    int count = 0;
    std::vector<LibRecord> maps;
    QSet<QString> removed;
    {
        std::scoped_lock guard(recLock);
        data.records.clear();
        for (const auto& record : records)
            data.records.push_back(record->content);
        maps = data.records;
        count = int(records.size());
        removed = dropped;
    }
    // Another copy of Glimra may have added to the file since: its records are kept, and come
    // into this copy too.
    if (const auto merged = data.rewrite(maps, removed)) {
        std::scoped_lock guard(recLock);
        // Out of the file now; a name removed again meanwhile stays.
        for (const QString& name : removed)
            dropped.remove(name);
        applyMergeLocked(*merged);
    }
    Telemetry::shared().eventRep(QStringLiteral("lib:save"),
                                 {{QStringLiteral("timer"), timerString(QStringLiteral("lib:save"))},
                                  {QStringLiteral("count"), count}});
    timerEnd(QStringLiteral("lib:save"));
}

// Brings in what another copy wrote to the store and returns true when the records here changed.
// Unlike save() it leaves dropped as it is, so the next rewrite still gets those names.
bool ScreenLib::catchUp() {
    if (!settings.getBool(QStringLiteral("libEnabled"), false) || !data.changedElsewhere()) return false;
    std::vector<LibRecord> maps;
    QSet<QString> removed;
    {
        std::scoped_lock guard(recLock);
        maps.reserve(records.size());
        for (const auto& record : records)
            maps.push_back(record->content);
        removed = dropped;
    }
    const auto merged = data.refresh(maps, removed);
    if (!merged || !merged->changesCopy()) return false;
    std::scoped_lock guard(recLock);
    return applyMergeLocked(*merged);
}

// The caller holds recLock. Additions go to the end and removals are just marked, so the positions
// in filenames stay right through all three loops; erasing, sorting and reindexing follow once at
// the end, or not at all if nothing applied.
bool ScreenLib::applyMergeLocked(const StoreMerge::Result& merged) {
    // Each change holds only while the record is still as it was handed to the merge: what
    // changed here since goes to the file with the next save.
    bool changed = false;
    for (const LibRecord& map : merged.added) {
        const QString name = StoreMerge::nameOf(map);
        if (filenames.contains(name) || dropped.contains(name)) continue;
        records.push_back(std::make_shared<GrabData>(map));
        filenames.insert(name, int(records.size()) - 1);
        changed = true;
    }
    for (const auto& [before, after] : merged.replaced) {
        const auto record = recordForFilename(StoreMerge::nameOf(before));
        if (!record || record->content != before) continue;
        record->content = after;
        record->refreshCaches();
        changed = true;
    }
    for (const LibRecord& before : merged.removed) {
        const auto record = recordForFilename(StoreMerge::nameOf(before));
        if (!record || record->content != before) continue;
        record->deleteMePlease = true;
        changed = true;
    }
    if (!changed) return false;
    removeMarkedLocked();
    sortByTs(records);
    reindexLocked();
    return true;
}

// Returns the newest first, the reverse of the library's order, and sorts a copy so the caller's
// list is untouched. A record that yields no object is left out, so the result can be shorter.
// Takes recLock, so call it without holding it.
std::vector<LibObject> ScreenLib::convertToLibObjects(const std::vector<std::shared_ptr<GrabData>>& list) {
    std::scoped_lock guard(recLock);
    timerStart(QStringLiteral("convertToLibObjects"));
    auto sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->ts() > b->ts(); });
    std::vector<LibObject> items;
    items.reserve(sorted.size());
    for (const auto& record : sorted)
        if (auto item = record->libObject()) items.push_back(std::move(*item));
    timerEnd(QStringLiteral("convertToLibObjects"));
    return items;
}

// Oldest of them first. A count beyond the list gives the whole list, a negative one gives
// nothing.
std::vector<std::shared_ptr<GrabData>> ScreenLib::lastRecords(int count) {
    std::scoped_lock guard(recLock);
    const qsizetype take = std::clamp<qsizetype>(count, 0, qsizetype(records.size()));
    return {records.end() - take, records.end()};
}

int ScreenLib::recordCount() {
    std::scoped_lock guard(recLock);
    return int(records.size());
}

namespace {
// Records read by one thread of a search, at the least, and the threads: enough to read 10,000
// screenfuls well within a keystroke's wait, few enough to leave the rest of the machine to the
// window that echoes the keys.
constexpr int searchSlice = 1000;
constexpr int searchThreads = 4;
} // namespace

std::vector<LibObject> ScreenLib::search(const QString& query) {
    // Plain text containment: the query is never read as a pattern or any other syntax.
    const QString needle = query.toLower();
    if (needle.isEmpty()) return {};
    // The lock is held only to take the texts (shared copies, no bytes copied): the main thread
    // needs it for every count while a long search reads through them.
    std::vector<std::pair<std::shared_ptr<GrabData>, QString>> texts;
    {
        std::scoped_lock guard(recLock);
        const int limit = settings.getInt(QStringLiteral("libLimit"), 10000);
        // The newest records, up to the limit; a negative limit searches none.
        const qsizetype take = std::clamp<qsizetype>(limit, 0, qsizetype(records.size()));
        texts.reserve(size_t(take));
        for (auto it = records.end() - take; it != records.end(); ++it)
            texts.emplace_back(*it, (*it)->text(QStringLiteral("ocr")));
    }
    // A screenful of text per record makes a large library megabytes to read for each key:
    // the texts are read in slices side by side, and the matches kept in the library's order.
    const int n = int(texts.size());
    // 999 records make one slice and 20,000 make 16 of 1250. The last slice also takes the
    // remainder: 2999 records split into 1499 and 1500.
    const int slices = std::clamp(n / searchSlice, 1, 16);
    // Bytes rather than vector<bool>, whose packed bits share memory: threads writing neighbouring
    // results would disturb each other.
    std::vector<char> found(size_t(n), 0);
    parallelFor(slices, searchThreads, [&](int slice) {
        const int end = slice == slices - 1 ? n : (slice + 1) * (n / slices);
        for (int i = slice * (n / slices); i < end; ++i)
            found[size_t(i)] = texts[size_t(i)].second.contains(needle, Qt::CaseInsensitive);
    });
    std::vector<std::shared_ptr<GrabData>> kept;
    for (int i = 0; i < n; ++i)
        if (found[size_t(i)]) kept.push_back(texts[size_t(i)].first);
    return convertToLibObjects(kept);
}

// The colours are gathered under the lock but reduced to at most eight without it, so the slow
// part does not hold up other threads.
void ScreenLib::recalcTopColors() {
    timerStart(QStringLiteral("Recalculate Global Top Colors"));
    QStringList all;
    {
        std::scoped_lock guard(recLock);
        for (const auto& record : records)
            all += record->colors();
    }
    auto colors = ColorMagic::dominantColorsOfList(all, 8);
    QStringList quoted;
    // The log text is built before the list is moved into topColors, which leaves colors without
    // its contents.
    for (const QColor& c : colors)
        quoted += QLatin1Char('"') + ColorMagic::cg2hex(c) + QLatin1Char('"');
    {
        std::scoped_lock guard(recLock);
        topColors = std::move(colors);
    }
    console(QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']'));
    timerEnd(QStringLiteral("Recalculate Global Top Colors"));
}

} // namespace glimra
