#pragma once

#include "annotations/ObjectHandlers.h"
#include "annotations/Rect.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace glimra {

// The editor's undo history: whole-editor snapshots as JSON texts (objects, the active one,
// the crop selection and crop, the counter number and the backdrop settings). Identical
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
    // A long history of a large scene would hold the scene's text once per step, and nearly
    // all of it repeats from the step before. So a stored snapshot is only what differs from
    // the one before it, with a whole (packed) snapshot every `keyframeEvery` steps to rebuild
    // from. The comparison form is only ever tested for equality: its digest is enough.
    struct Entry {
        QString label;
        QByteArray comparable; // SHA-256 of the snapshot text without the active object
        QString text;          // the whole snapshot (from currentState), or the changed middle
        QByteArray packed;     // a stored keyframe: the whole text, UTF-8, compressed
        qsizetype prefix = -1; // >= 0: `text` replaces all but this many leading characters ...
        qsizetype suffix = 0;  // ... and this many trailing ones of the snapshot before it
        QString image;         // the snapshot's image key, kept beside its text
        // The snapshot as read back (its `objects` left empty), so that a step never decodes
        // text. Records equal to the step before's share their text with it.
        State state;
        ObjectHandlers::Scene scene;
    };
    static constexpr int keyframeEvery = 16;
    // The whole text of the stored snapshot at `index` ("" when there is none).
    QString fullText(int index) const;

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
    // The last text rebuilt, so that saving and stepping do not rebuild it again.
    mutable int cachedIndex = -1;
    mutable QString cachedText;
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
    // The same for a snapshot already read back; `scene` stands for its objects.
    void applyState(const State& s, const ObjectHandlers::Scene* scene);

    // A newly loaded image starts a history of its own: the old image's snapshots would put
    // its objects and crop onto the new one. Drops every snapshot and saves the current state.
    void startNewHistory(const QString& label = QString());

    // The scene JSON stored in snapshot `index`, or empty.
    QString sceneOf(int index) const;

    // The snapshot of the editor as it is now, full and in comparison form.
    Entry currentState(const QString& label) const;
    // The JSON text of `s` whose scene is already a quoted JSON string.
    static QString stateText(const State& s, const QString& quotedObjects);

private:
    void dropUnnamedImages(const QString& alsoKept);

Q_SIGNALS:
    // The history or its position moved: the Edit menu re-checks canUndo and canRedo.
    void changed();
};

} // namespace glimra
