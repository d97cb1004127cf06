#include "canvas/Undo.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"
#include "core/JsonText.h"
#include "core/Telemetry.h"

#include <QCryptographicHash>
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
    if (v == std::floor(v) && std::abs(v) < 9007199254740992.0)
        out += QString::number(qint64(v));
    else
        out += QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Places in the stacking, lowest first; ties go by list order, as they are drawn.
std::vector<double> ranks(const std::vector<double>& z) {
    std::vector<std::size_t> order(z.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return z[a] < z[b]; });
    std::vector<double> out(z.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        out[order[r]] = double(r);
    return out;
}
} // namespace

QString Undo::stateText(const State& s, const QString& quotedObjects) {
    // The encoder's text of `State` (keys in sorted order), with the scene escaped once by
    // the caller and shared by the full and the comparison form.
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

Undo::Entry Undo::currentState(const QString& label) const {
    ObjectHandlers& oh = ObjectHandlers::shared();
    // Work in progress (a text being typed) is ended before the snapshot, never by it.
    // Ending an edit may remove an empty text from the list, so walk it by index.
    for (std::size_t i = 0; i < oh.objects.size(); ++i)
        oh.objects[i]->commitEdits();
    State s;
    std::vector<double> stacking;
    ObjectHandlers::Scene scene = oh.sceneRecords(&stacking);
    s.objects = ObjectHandlers::sceneText(scene);
    if (!scene.empty()) s.stacking = std::move(stacking);
    if (oh.active && *oh.active >= 0 && *oh.active < int(oh.objects.size()) &&
        !oh.objects[std::size_t(*oh.active)]->isEmpty())
        s.selectedObj = oh.active;
    if (hooks.selection) s.selectionRect = hooks.selection();
    if (s.selectionRect && !s.selectionRect->isFinite()) s.selectionRect.reset();
    s.cropRect = Framer::shared().crop;
    s.counterCount = oh.counterCount;
    s.backdropConfig = hooks.backdropConfigJSON ? hooks.backdropConfigJSON(false) : QStringLiteral("{}");
    if (!imageKey.isEmpty()) s.image = imageKey;
    const QString quotedObjects = JsonText::quoted(s.objects);
    Entry e;
    e.label = label;
    e.image = imageKey;
    e.text = stateText(s, quotedObjects);
    e.state = s;
    e.state.objects.clear();
    e.scene = std::move(scene);
    s.selectedObj.reset();
    if (hooks.backdropConfigJSON) s.backdropConfig = hooks.backdropConfigJSON(true);
    // Lifting the topmost object again raises its z-position and changes nothing on screen.
    if (s.stacking) s.stacking = ranks(*s.stacking);
    const QString comparable = stateText(s, quotedObjects);
    e.comparable = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(comparable.constData()), comparable.size() * 2),
        QCryptographicHash::Sha256);
    return e;
}

QString Undo::fullText(int index) const {
    if (index < 0 || index >= int(states.size())) return QString();
    if (index == cachedIndex) return cachedText;
    int k = index;
    while (k > 0 && states[std::size_t(k)].prefix >= 0)
        --k;
    QString text = QString::fromUtf8(qUncompress(states[std::size_t(k)].packed));
    for (int j = k + 1; j <= index; ++j) {
        const Entry& e = states[std::size_t(j)];
        text = text.left(e.prefix) + e.text + text.right(e.suffix);
    }
    cachedIndex = index;
    cachedText = text;
    return text;
}

void Undo::saveState(const QString& label) {
    Entry e = currentState(label);
    if (position >= 0 && position < int(states.size()) &&
        e.comparable == states[std::size_t(position)].comparable)
        return;
    const QString before = fullText(position);
    if (position >= 0 && position < int(states.size())) {
        // Records that did not change keep one text between the two steps.
        const ObjectHandlers::Scene& was = states[std::size_t(position)].scene;
        const std::size_t n = std::min(was.size(), e.scene.size());
        std::size_t head = 0, tail = 0;
        for (; head < n && was[head] == e.scene[head]; ++head)
            e.scene[head] = was[head];
        for (; tail < n - head && was[was.size() - 1 - tail] == e.scene[e.scene.size() - 1 - tail]; ++tail)
            e.scene[e.scene.size() - 1 - tail] = was[was.size() - 1 - tail];
    }
    states.resize(std::size_t(position + 1));
    dropUnnamedImages(e.image);
    const QString whole = e.text;
    const int index = position + 1;
    if (index % keyframeEvery == 0) {
        // The fastest level: the text repeats itself so much that it still shrinks well.
        e.packed = qCompress(whole.toUtf8(), 1);
        e.text.clear();
    } else {
        const qsizetype n = std::min(before.size(), whole.size());
        const QChar* b = before.constData();
        const QChar* w = whole.constData();
        const qsizetype head = std::mismatch(b, b + n, w).first - b;
        const auto rb = std::make_reverse_iterator(b + before.size());
        const auto rw = std::make_reverse_iterator(w + whole.size());
        const qsizetype tail = std::mismatch(rb, rb + (n - head), rw).first - rb;
        e.prefix = head;
        e.suffix = tail;
        e.text = whole.mid(head, whole.size() - head - tail);
    }
    states.push_back(std::move(e));
    position = index;
    cachedIndex = index;
    cachedText = whole;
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
    if (position < 1) {
        Telemetry::shared().eventRep(QStringLiteral("undo:fail"),
                                     status("failed", position, int(states.size())));
        return;
    }
    position -= 1;
    // Copies (the texts are shared): putting a step back may save one, which moves `states`.
    const State s = states[std::size_t(position)].state;
    const ObjectHandlers::Scene scene = states[std::size_t(position)].scene;
    applyState(s, &scene);
    Telemetry::shared().eventRep(QStringLiteral("undo"), status("ok", position, int(states.size())));
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    Q_EMIT changed();
}

void Undo::redo() {
    if (position < int(states.size()) - 1) {
        position += 1;
        const State s = states[std::size_t(position)].state;
        const ObjectHandlers::Scene scene = states[std::size_t(position)].scene;
        applyState(s, &scene);
        Telemetry::shared().eventRep(QStringLiteral("redo"), status("ok", position, int(states.size())));
        EditorLayers::shared().pendingRedraw = 1;
        EditorLayers::shared().flushPendingRedraw();
        Q_EMIT changed();
    } else {
        Telemetry::shared().eventRep(QStringLiteral("redo:fail"),
                                     status("failed", position, int(states.size())));
    }
}

bool Undo::applyState(const QString& full) {
    State s;
    if (!decode(full, s)) return false;
    const std::optional<ObjectHandlers::Scene> scene = ObjectHandlers::parseScene(s.objects);
    applyState(s, scene ? &*scene : nullptr);
    return true;
}

void Undo::applyState(const State& s, const ObjectHandlers::Scene* scene) {
    ObjectHandlers& oh = ObjectHandlers::shared();
    // The image first: the crop and the objects belong to it.
    const QString key = s.image.value_or(QString());
    if (key != imageKey) {
        const auto it = images.find(key);
        if (it != images.end() && hooks.replaceImage) {
            const QString before = imageKey;
            imageKey = key;
            if (!hooks.replaceImage(it->second)) imageKey = before;
        }
    }
    if (!(s.cropRect == Framer::shared().crop) && hooks.cropAbsolute) hooks.cropAbsolute(s.cropRect);
    if (scene)
        oh.restore(*scene, s.selectedObj, s.stacking ? &*s.stacking : nullptr);
    else
        oh.restore(s.objects, s.selectedObj); // not a scene: reported, the objects stay
    oh.counterCount = s.counterCount;
    if (hooks.setSelection) hooks.setSelection(s.selectionRect);

    QVariantMap config;
    if (const auto parsed = json::parse(s.backdropConfig); parsed && parsed->isObject())
        config = parsed->toObject().toVariantMap();
    if (hooks.applyBackdropConfig) hooks.applyBackdropConfig(config);
    if (hooks.updateCanvasPaddings) hooks.updateCanvasPaddings();
    if (hooks.syncBackdropPanel) hooks.syncBackdropPanel();
    if (config.value(QStringLiteral("isOn")).toInt() == 1 && hooks.setupBackdrop) hooks.setupBackdrop();
}

QString Undo::sceneOf(int index) const {
    State s;
    if (index < 0 || index >= int(states.size()) || !decode(fullText(index), s)) return QString();
    return s.objects;
}

bool Undo::replaceImage(const QImage& current, const QImage& next) {
    if (!hooks.replaceImage || next.isNull()) return false;
    // The image goes back with the scale it is shown at.
    QImage kept = current;
    kept.setDevicePixelRatio(Framer::shared().dpr.get());
    images.try_emplace(imageKey, kept);
    const QString before = imageKey;
    const QString key = QString::number(++imagesMade);
    images[key] = next;
    imageKey = key;
    if (!hooks.replaceImage(next)) {
        imageKey = before;
        images.erase(key);
        return false;
    }
    saveState(QString());
    return true;
}

void Undo::dropUnnamedImages(const QString& alsoKept) {
    for (auto it = images.begin(); it != images.end();) {
        const QString& key = it->first;
        const bool named =
            key == alsoKept || key == imageKey ||
            std::any_of(states.begin(), states.end(), [&](const Entry& e) { return e.image == key; });
        it = named ? std::next(it) : images.erase(it);
    }
}

void Undo::startNewHistory(const QString& label) {
    images.clear();
    imageKey.clear();
    states.clear();
    cachedIndex = -1;
    cachedText.clear();
    position = -1;
    saveState(label);
}

} // namespace glimra
