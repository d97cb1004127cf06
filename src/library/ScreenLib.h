#pragma once

#include "library/DataLayer.h"
#include "library/GrabData.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glimra {

class IndexMachine;
class Settings;

// The screenshot library of one folder: its records oldest first, an index by file name, and
// the store that keeps them in "imagelib.gldb".
class ScreenLib {
public:
    // `settings` is the shared store except in tests.
    ScreenLib(const QString& folder, Settings& settings);
    explicit ScreenLib(const QString& folder);
    ~ScreenLib();
    ScreenLib(const ScreenLib&) = delete;
    ScreenLib& operator=(const ScreenLib&) = delete;

    // The process's library, once a screenshot folder is known.
    static ScreenLib* shared();
    static ScreenLib& makeShared(const QString& folder);
    // Ends the shared library once its queued work is done; makeShared starts a new one (tests).
    static void dropShared();

    void setFolder(const QString& folder);
    // Loads on the global queue (only while libEnabled is on); onLoadEnd runs on the main queue.
    void load();
    // Whether a load has started and its onLoadEnd has not run yet.
    bool isLoading() const { return loading; }
    void loadData();
    void dedup();
    void reindex();
    // Takes no lock: callers beside other library work hold recLock.
    std::shared_ptr<GrabData> recordForFilename(const QString& name) const;
    void add(const std::shared_ptr<GrabData>& record);
    // Moves the files to the Trash and drops their records (main thread).
    void deleteUrls(const QStringList& urls);
    // Marks records whose files are gone, revives those that are back, drops those missing for
    // over 30 days; true when a record was marked or revived.
    bool sync(const QSet<QString>& files);
    void save();
    // Takes in what other copies of Glimra on the same folder changed in the store since this
    // one last read or wrote it; true when the records changed.
    bool catchUp();
    // Why the store cannot be used, for the library window; "" while it works.
    QString storeProblem() { return data.problem(); }

    // Gallery items newest first; gone records give none.
    std::vector<LibObject> convertToLibObjects(const std::vector<std::shared_ptr<GrabData>>& list);
    // The newest libLimit records whose recognised text contains the query, ignoring case.
    std::vector<LibObject> search(const QString& query);
    void recalcTopColors();

    // The last `count` records (all when fewer), oldest first; what the gallery shows.
    std::vector<std::shared_ptr<GrabData>> lastRecords(int count);
    int recordCount();

    Settings& settings;
    DataLayer data;
    QHash<QString, int> filenames;
    std::mutex recLock;
    std::vector<std::shared_ptr<GrabData>> records;
    std::vector<QColor> topColors;
    std::unique_ptr<IndexMachine> indexMachine;
    std::atomic<bool> loaded{false};
    std::atomic<bool> loading{false};
    std::function<void()> onLoadStart = [] {};
    std::function<void()> onLoadEnd = [] {};

    // Seconds since 1970; tests install their own.
    std::function<qint64()> clock;
    // How failed deletions are told to the user.
    std::function<void(const QString& title, const QString& message)> warn;

    static constexpr qint64 goneLimit = 2592000; // 30 days

private:
    void reindexLocked();
    // Brings the records in line with a merge with the store file (under recLock); true when
    // they changed.
    bool applyMergeLocked(const StoreMerge::Result& merged);
    // Names of records this copy removed since its load (guarded by recLock): a merge with the
    // store file leaves them out even when another copy still has them.
    QSet<QString> dropped;
    // Loads run one at a time: each replaces the records as a whole.
    std::mutex loadLock;
    // Blocks queued for the main thread check it: the library may be gone by then.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    void removeMarkedLocked();
};

} // namespace glimra
