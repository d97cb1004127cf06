/*
 * Keeps the undo history as a list of snapshots with a cursor, and puts any of them back into the
 * live editor. A save captures the canvas through the singletons and hooks, drops it if nothing
 * that counts has changed, and otherwise cuts off the steps after the cursor and appends it. Undo
 * and redo move the cursor and apply the entry found there. Entries share unchanged scene chunks
 * and texts, and name their image by a key into one image map, so the map is pruned whenever an
 * entry is added. The JSON text of a state is built only on request.
 */
#include "canvas/Undo.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"
#include "core/JsonText.h"
#include "core/Telemetry.h"

#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace glimra {

Undo& Undo::shared() {
    static Undo instance;
    return instance;
}

Undo::Undo() = default;

namespace {
// A number as the encoder writes it: whole numbers without a fraction.
void appendNumber(QString& out, double v) {
    // Below 2 to the 53rd a whole double converts to qint64 exactly, so 3.0 is written as 3; 0.5
    // and larger magnitudes take the shortest text that reads back as the same double.
    if (v == std::floor(v) && std::abs(v) < 9007199254740992.0)
        out += QString::number(qint64(v));
    else
        out += QString::number(v, 'g', QLocale::FloatingPointShortest);
}
} // namespace

// The scene goes in as a quoted string, not as nested JSON, so quotedObjects must already carry
// its quotes and escapes. Optional members that are unset leave their key out altogether.
QString Undo::stateText(const State& s, const QString& quotedObjects) {
    // The encoder's text of `State` (keys in sorted order), with the scene escaped by the caller.
    QString out;
    out.reserve(quotedObjects.size() + s.backdropConfig.size() + 160);
    out += QLatin1String("{\"backdropConfig\":");
    JsonText::appendQuoted(out, s.backdropConfig);
    out += QLatin1String(",\"counterCount\":") + QString::number(s.counterCount);
    out += QLatin1String(",\"cropRect\":") + encode(s.cropRect);
    if (s.image) {
        out += QLatin1String(",\"image\":");
        JsonText::appendQuoted(out, *s.image);
    }
    out += QLatin1String(",\"objects\":") + quotedObjects;
    if (s.selectedObj) out += QLatin1String(",\"selectedObj\":") + QString::number(*s.selectedObj);
    if (s.selectionRect) out += QLatin1String(",\"selectionRect\":") + encode(*s.selectionRect);
    if (s.stacking) {
        out += QLatin1String(",\"stacking\":[");
        for (std::size_t i = 0; i < s.stacking->size(); ++i) {
            if (i) out += QLatin1Char(',');
            appendNumber(out, (*s.stacking)[i]);
        }
        out += QLatin1Char(']');
    }
    out += QLatin1Char('}');
    return out;
}

// Cuts the items into chunks of chunkSize and reuses the chunk of `like` at the same index when
// its items are equal. With a chunkSize of 4, 10 items give (10 + 3) / 4 = 3 chunks of 4, 4 and 2;
// changing item 5 rebuilds only the second. An insertion shifts the items behind it, so later
// chunks are usually rebuilt too.
Undo::Scene::Scene(std::vector<Item> items, const Scene* like) : count(items.size()) {
    chunks.reserve((items.size() + chunkSize - 1) / chunkSize);
    for (std::size_t at = 0, k = 0; at < items.size(); at += chunkSize, ++k) {
        const auto first = items.begin() + std::ptrdiff_t(at);
        const auto last = items.begin() + std::ptrdiff_t(std::min(at + chunkSize, items.size()));
        // Both ends are passed, so chunks of different length compare unequal and a last chunk
        // that grew is built anew.
        if (like && k < like->chunks.size() &&
            std::equal(first, last, like->chunks[k]->begin(), like->chunks[k]->end())) {
            chunks.push_back(like->chunks[k]);
            continue;
        }
        chunks.push_back(
            std::make_shared<const Chunk>(std::make_move_iterator(first), std::make_move_iterator(last)));
    }
}

ObjectHandlers::Scene Undo::Scene::records() const {
    ObjectHandlers::Scene out;
    out.reserve(count);
    for (const auto& c : chunks)
        for (const Item& item : *c)
            out.push_back(item.record);
    return out;
}

// Walks the chunks in the same order as records(), so the two lists pair up by index.
std::vector<double> Undo::Scene::stacking() const {
    std::vector<double> out;
    out.reserve(count);
    for (const auto& c : chunks)
        for (const Item& item : *c)
            out.push_back(item.z);
    return out;
}

// Every chunk but the last is full, so equal counts mean equal chunk boundaries and the inner loop
// can index both sides. Only the records are compared: a difference in z alone still counts as the
// same scene.
bool Undo::Scene::sameAs(const Scene& other) const {
    if (count != other.count) return false;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // A shared chunk is equal by identity, which spares comparing the objects that did not
        // change.
        if (chunks[k] == other.chunks[k]) continue;
        const Chunk& a = *chunks[k];
        const Chunk& b = *other.chunks[k];
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(a[i].record == b[i].record)) return false;
    }
    return true;
}

// `counted` holds the addresses already added up. Passing one set through all entries makes a
// shared chunk or text count once, in the first entry that holds it.
qsizetype Undo::Scene::bytes(std::set<const void*>& counted) const {
    qsizetype n = qsizetype(chunks.capacity() * sizeof(chunks.front()));
    auto text = [&](const QString& t) {
        if (counted.insert(t.constData()).second) n += t.size() * qsizetype(sizeof(QChar));
    };
    for (const auto& c : chunks) {
        if (!counted.insert(c.get()).second) continue;
        n += qsizetype(c->capacity() * sizeof(Item));
        for (const Item& item : *c) {
            text(item.record.type);
            text(item.record.body);
        }
    }
    return n;
}

// Decides whether a save is worth a step. The label and the selected object are left out, so
// selecting another object alone adds no step. The backdrop is compared by the text its hook gives
// for `true`, not by the backdropConfig that gets restored.
bool Undo::Entry::sameAs(const Entry& other) const {
    const State& a = state;
    const State& b = other.state;
    return a.cropRect == b.cropRect && a.counterCount == b.counterCount &&
           a.selectionRect == b.selectionRect && a.image == b.image && backdrop == other.backdrop &&
           scene.sameAs(other.scene);
}

// Takes the snapshot; `like` is the entry to share chunks and texts with, or null when there is
// none.
Undo::Entry Undo::currentState(const QString& label, const Entry* like) const {
    ObjectHandlers& oh = ObjectHandlers::shared();
    // Work in progress (a text being typed) is ended before the snapshot, never by it.
    // Ending an edit may remove an empty text from the list, so walk it by index.
    for (std::size_t i = 0; i < oh.objects.size(); ++i)
        oh.objects[i]->commitEdits();
    std::vector<double> z;
    // sceneRecords fills z alongside the records; the loop below relies on one z for each record.
    ObjectHandlers::Scene records = oh.sceneRecords(&z);
    std::vector<Scene::Item> items;
    items.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        items.push_back({std::move(records[i]), z[i]});
    Entry e;
    e.label = label;
    e.image = imageKey;
    State& s = e.state;
    // The index is checked against the list as it stands after the edits ended, since that may
    // have shortened it. An empty object is not recorded as selected.
    if (oh.active && *oh.active >= 0 && *oh.active < int(oh.objects.size()) &&
        !oh.objects[std::size_t(*oh.active)]->isEmpty())
        s.selectedObj = oh.active;
    if (hooks.selection) s.selectionRect = hooks.selection();
    // JSON has no number for infinity or NaN, so such a rectangle is stored as no selection.
    if (s.selectionRect && !s.selectionRect->isFinite()) s.selectionRect.reset();
    s.cropRect = Framer::shared().crop;
    s.counterCount = oh.counterCount;
    s.backdropConfig = hooks.backdropConfigJSON ? hooks.backdropConfigJSON(false) : QStringLiteral("{}");
    e.backdrop = hooks.backdropConfigJSON ? hooks.backdropConfigJSON(true) : QStringLiteral("{}");
    // An empty key is left unset; applyState reads the missing image back as the empty key.
    if (!imageKey.isEmpty()) s.image = imageKey;
    e.scene = Scene(std::move(items), like ? &like->scene : nullptr);
    // The backdrop's texts rarely change from step to step: one copy serves them all.
    if (like && like->state.backdropConfig == s.backdropConfig) s.backdropConfig = like->state.backdropConfig;
    if (like && like->backdrop == e.backdrop) e.backdrop = like->backdrop;
    return e;
}

QString Undo::fullText(int index) const {
    if (index < 0 || index >= int(states.size())) return QString();
    const Entry& e = states[std::size_t(index)];
    State s = e.state;
    // The entries keep the scene in chunks, so the text and the stacking are filled into a copy
    // here. An empty scene gets no stacking key.
    s.objects = ObjectHandlers::sceneText(e.scene.records());
    if (e.scene.size() > 0) s.stacking = e.scene.stacking();
    return stateText(s, JsonText::quoted(s.objects));
}

qsizetype Undo::storedBytes() const {
    std::set<const void*> counted;
    qsizetype n = qsizetype(states.capacity() * sizeof(Entry));
    auto text = [&](const QString& t) {
        if (counted.insert(t.constData()).second) n += t.size() * qsizetype(sizeof(QChar));
    };
    for (const Entry& e : states) {
        for (const QString* t : {&e.label, &e.image, &e.backdrop, &e.state.backdropConfig})
            text(*t);
        n += e.scene.bytes(counted);
    }
    return n;
}

void Undo::saveState(const QString& label) {
    const bool here = position >= 0 && position < int(states.size());
    Entry e = currentState(label, here ? &states[std::size_t(position)] : nullptr);
    // Returning before the resize matters: a save that changes nothing leaves the redo steps in
    // place.
    if (here && e.sameAs(states[std::size_t(position)])) return;
    // Cuts off the redo steps. With 5 states and position 2, 3 remain and the new one becomes
    // index 3; with position -1 the list is emptied.
    states.resize(std::size_t(position + 1));
    // Must follow the resize, so that cut steps no longer hold their images. The new entry is not
    // in the list yet, so its key is passed along.
    dropUnnamedImages(e.image);
    states.push_back(std::move(e));
    position = int(states.size()) - 1;
    Q_EMIT changed();
}

void Undo::debouncedSave() {
    saveState(QString());
}

void Undo::scheduleDebouncedSave() {
    if (!tmDebounce) {
        tmDebounce = std::make_unique<QTimer>();
        tmDebounce->setSingleShot(true);
        connect(tmDebounce.get(), &QTimer::timeout, this, &Undo::debouncedSave);
    }
    // Starting a running timer restarts it, so a burst of calls gives one save, debounceMs after
    // the last call.
    tmDebounce->start(debounceMs);
}

namespace {
EventRecord status(const char* s, int position, int count) {
    return {{QStringLiteral("status"), QLatin1String(s)},
            {QStringLiteral("position"), position},
            {QStringLiteral("count"), count}};
}
} // namespace

void Undo::undo() {
    // Index 0 is the oldest state and has nothing before it; -1 means there is no history.
    if (position < 1) {
        Telemetry::shared().eventRep(QStringLiteral("undo:fail"),
                                     status("failed", position, int(states.size())));
        return;
    }
    step(position - 1, "undo");
}

void Undo::redo() {
    if (position < int(states.size()) - 1) {
        step(position + 1, "redo");
    } else {
        Telemetry::shared().eventRep(QStringLiteral("redo:fail"),
                                     status("failed", position, int(states.size())));
    }
}

// `to` must be a valid index; undo and redo check it before calling.
void Undo::step(int to, const char* event) {
    // The cursor moves first, so a save made during the restore is compared with this step and
    // placed after it.
    position = to;
    // Copies (the texts are shared): putting a step back may save one, which moves `states`.
    const Entry& e = states[std::size_t(to)];
    const State s = e.state;
    const ObjectHandlers::Scene scene = e.scene.records();
    const std::vector<double> stacking = e.scene.stacking();
    applyState(s, &scene, &stacking);
    Telemetry::shared().eventRep(QLatin1String(event), status("ok", position, int(states.size())));
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    Q_EMIT changed();
}

bool Undo::applyState(const QString& full) {
    State s;
    // Text that does not decode changes nothing.
    if (!decode(full, s)) return false;
    const std::optional<ObjectHandlers::Scene> scene = ObjectHandlers::parseScene(s.objects);
    applyState(s, scene ? &*scene : nullptr, s.stacking ? &*s.stacking : nullptr);
    return true;
}

void Undo::applyState(const State& s, const ObjectHandlers::Scene* scene,
                      const std::vector<double>* stacking) {
    ObjectHandlers& oh = ObjectHandlers::shared();
    // The image first: the crop and the objects belong to it.
    const QString key = s.image.value_or(QString());
    // If the key is unknown or no hook is set, the shown image stays and the rest of the state is
    // still applied.
    if (key != imageKey) {
        const auto it = images.find(key);
        if (it != images.end() && hooks.replaceImage) {
            const QString before = imageKey;
            // The hook runs with the new key in place, and a refusal puts the old one back.
            imageKey = key;
            if (!hooks.replaceImage(it->second)) imageKey = before;
        }
    }
    if (!(s.cropRect == Framer::shared().crop) && hooks.cropAbsolute) hooks.cropAbsolute(s.cropRect);
    if (scene)
        oh.restore(*scene, s.selectedObj, stacking);
    else
        oh.restore(s.objects, s.selectedObj); // not a scene: reported, the objects stay
    oh.counterCount = s.counterCount;
    if (hooks.setSelection) hooks.setSelection(s.selectionRect);

    // Text that is not a JSON object leaves the map empty, and the empty map is still applied. A
    // missing isOn reads as 0, so setupBackdrop is then not called.
    QVariantMap config;
    if (const auto parsed = json::parse(s.backdropConfig); parsed && parsed->isObject())
        config = parsed->toObject().toVariantMap();
    if (hooks.applyBackdropConfig) hooks.applyBackdropConfig(config);
    if (hooks.updateCanvasPaddings) hooks.updateCanvasPaddings();
    if (hooks.syncBackdropPanel) hooks.syncBackdropPanel();
    if (config.value(QStringLiteral("isOn")).toInt() == 1 && hooks.setupBackdrop) hooks.setupBackdrop();
}

QString Undo::sceneOf(int index) const {
    if (index < 0 || index >= int(states.size())) return QString();
    return ObjectHandlers::sceneText(states[std::size_t(index)].scene.records());
}

bool Undo::replaceImage(const QImage& current, const QImage& next) {
    if (!hooks.replaceImage || next.isNull()) return false;
    // The image goes back with the scale it is shown at.
    QImage kept = current;
    kept.setDevicePixelRatio(Framer::shared().dpr.get());
    // Stores the outgoing image under its current key so undo can find it; a copy already held
    // there is kept.
    images.try_emplace(imageKey, kept);
    const QString before = imageKey;
    // The counter is not reset by a new history, so a key is not reused for another image.
    const QString key = QString::number(++imagesMade);
    images[key] = next;
    imageKey = key;
    if (!hooks.replaceImage(next)) {
        imageKey = before;
        images.erase(key);
        return false;
    }
    // The new key differs from that of the current entry, so this save always adds a step.
    saveState(QString());
    return true;
}

void Undo::dropUnnamedImages(const QString& alsoKept) {
    for (auto it = images.begin(); it != images.end();) {
        const QString& key = it->first;
        const bool named =
            key == alsoKept || key == imageKey ||
            std::any_of(states.begin(), states.end(), [&](const Entry& e) { return e.image == key; });
        // erase returns the following iterator, which keeps the walk valid while entries are
        // removed.
        it = named ? std::next(it) : images.erase(it);
    }
}

void Undo::startNewHistory(const QString& label) {
    images.clear();
    imageKey.clear();
    states.clear();
    // With no current entry there is nothing to compare with, so the save below always stores the
    // first state. The image key is cleared before it because the snapshot records that key.
    position = -1;
    saveState(label);
}

} // namespace glimra
