#pragma once

#include "annotations/ObjectHandlers.h"
#include "annotations/Rect.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace glimra {

// The editor's undo history: whole-editor snapshots (the objects as their JSON records, the
// active one, the crop selection and crop, the counter number and the backdrop settings). Identical
// consecutive snapshots are stored once, so callers save after any gesture. A step that
// replaces the screenshot itself (the editor's resize) keeps both images here, by key, so that
// it can be undone like any other step.
class Undo : public QObject {
    Q_OBJECT
public:
    static Undo& shared();
    Undo();

    struct State {
        QString objects;
        std::optional<int> selectedObj;
        std::optional<Rect> selectionRect;
        Rect cropRect;
        int counterCount = 0;
        QString backdropConfig;
        std::optional<QString> image; // the key in `images`; none: the image the history began with
        // The z-position of each object of `objects`, in its order: pressing an object lifts it,
        // and the scene lists the objects in the order they were made. None in snapshots of an
        // empty scene (and in older ones, which stack their objects in list order).
        std::optional<std::vector<double>> stacking;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("objects", s.objects);
            v("selectedObj", s.selectedObj);
            v("selectionRect", s.selectionRect);
            v("cropRect", s.cropRect);
            v("counterCount", s.counterCount);
            v("backdropConfig", s.backdropConfig);
            v("image", s.image);
            v("stacking", s.stacking);
        }
    };
    // The objects of one step, in list order, each with its z-position. A long history of a
    // large scene repeats nearly all of it from step to step, so the objects are kept in
    // chunks that steps share while theirs are the same, and a step costs what changed.
    class Scene {
    public:
        struct Item {
            ObjectHandlers::Record record;
            double z = 0;
            bool operator==(const Item&) const = default;
        };
        static constexpr std::size_t chunkSize = 8;
        Scene() = default;
        // The items, sharing every chunk that holds the same as `like`'s at the same place.
        Scene(std::vector<Item> items, const Scene* like);
        std::size_t size() const { return count; }
        const Item& operator[](std::size_t i) const { return (*chunks[i / chunkSize])[i % chunkSize]; }
        ObjectHandlers::Scene records() const;
        std::vector<double> stacking() const;
        // Same objects in the same order. The stacking is no part of it: pressing an object
        // lifts it, and selecting is no step of its own; the next step keeps the lift.
        bool sameAs(const Scene& other) const;
        // The memory of the chunks not in `counted`, which then holds them too.
        qsizetype bytes(std::set<const void*>& counted) const;

    private:
        using Chunk = std::vector<Item>;
        std::vector<std::shared_ptr<const Chunk>> chunks;
        std::size_t count = 0;
    };
    // A stored snapshot: its state read back (`objects` and `stacking` are in `scene`), and
    // what it is compared by besides.
    struct Entry {
        QString label;
        QString image;    // the snapshot's image key
        State state;      // `objects` and `stacking` left empty
        QString backdrop; // the backdrop's configuration in comparison form
        Scene scene;
        // Equal but for the active object and what the comparison form of the backdrop leaves out.
        bool sameAs(const Entry& other) const;
    };
    // The whole text of the stored snapshot at `index` ("" when there is none).
    QString fullText(int index) const;
    // The memory the snapshots hold, what they share counted once.
    qsizetype storedBytes() const;

    // What the history reads from and puts back into the crop tool, the backdrop and the
    // hub. Unset hooks stand for "no crop selection", "no backdrop" and "nothing to do".
    struct Hooks {
        std::function<std::optional<Rect>()> selection;               // while the crop tool is on
        std::function<void(const std::optional<Rect>&)> setSelection; // none turns it off
        std::function<QString(bool comparison)> backdropConfigJSON;
        std::function<void(const QVariantMap& config)> applyBackdropConfig;
        std::function<void()> updateCanvasPaddings;
        std::function<void()> setupBackdrop; // full rendering
        std::function<void(const Rect& absolute)> cropAbsolute;
        std::function<void()> syncBackdropPanel;
        // Makes the image the screenshot again, keeping this history; false when it could not.
        std::function<bool(const QImage& image)> replaceImage;
    } hooks;

    // The screenshots the history has shown, by key ("" the one it began with), and the key of
    // the one shown now. Only images some snapshot still names are kept.
    std::map<QString, QImage> images;
    QString imageKey;
    int imagesMade = 0;
    // Replaces the screenshot (`current`, as it is now) by `next` through the hook, as one step
    // of the history: undo puts `current` back with the objects, crop and backdrop it had.
    bool replaceImage(const QImage& current, const QImage& next);

    std::vector<Entry> states;
    int position = -1;
    std::unique_ptr<QTimer> tmDebounce;

    static constexpr int debounceMs = 330;

    void saveState(const QString& label);
    void debouncedSave();
    // Restarts the 0.33 s timer whose firing saves a snapshot (continuous controls).
    void scheduleDebouncedSave();
    void undo();
    void redo();
    bool canUndo() const { return position > 0; }
    bool canRedo() const { return position < int(states.size()) - 1; }
    // Puts a snapshot back; text that is not a snapshot changes nothing (false).
    bool applyState(const QString& full);
    // The same for a snapshot already read back; `scene` stands for its objects (none: they
    // are not a scene and stay as they are) and `stacking` for their z-positions.
    void applyState(const State& s, const ObjectHandlers::Scene* scene, const std::vector<double>* stacking);

    // A newly loaded image starts a history of its own: the old image's snapshots would put
    // its objects and crop onto the new one. Drops every snapshot and saves the current state.
    void startNewHistory(const QString& label = QString());

    // The scene JSON stored in snapshot `index`, or empty.
    QString sceneOf(int index) const;

    // The snapshot of the editor as it is now; its objects share what they can with `like`.
    Entry currentState(const QString& label, const Entry* like = nullptr) const;
    // The JSON text of `s` whose scene is already a quoted JSON string.
    static QString stateText(const State& s, const QString& quotedObjects);

private:
    void dropUnnamedImages(const QString& alsoKept);
    void step(int to, const char* event);

Q_SIGNALS:
    // The history or its position moved: the Edit menu re-checks canUndo and canRedo.
    void changed();
};

} // namespace glimra
