#include "canvas/Undo.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"
#include "core/JsonText.h"
#include "core/Telemetry.h"

#include <QJsonObject>

namespace glimra {

Undo& Undo::shared() {
    static Undo instance;
    return instance;
}

Undo::Undo() = default;

QString Undo::stateText(const State& s, const QString& quotedObjects) {
    // The encoder's text of `State` (keys in sorted order), with the scene escaped once by
    // the caller and shared by the full and the comparison form.
    QString out;
    out.reserve(quotedObjects.size() + s.backdropConfig.size() + 160);
    out += QLatin1String("{\"backdropConfig\":");
    JsonText::appendQuoted(out, s.backdropConfig);
    out += QLatin1String(",\"counterCount\":") + QString::number(s.counterCount);
    out += QLatin1String(",\"cropRect\":") + encode(s.cropRect);
    out += QLatin1String(",\"objects\":") + quotedObjects;
    if (s.selectedObj) out += QLatin1String(",\"selectedObj\":") + QString::number(*s.selectedObj);
    if (s.selectionRect) out += QLatin1String(",\"selectionRect\":") + encode(*s.selectionRect);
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
    s.objects = oh.sceneJSON();
    if (oh.active && *oh.active >= 0 && *oh.active < int(oh.objects.size()) &&
        !oh.objects[std::size_t(*oh.active)]->isEmpty())
        s.selectedObj = oh.active;
    if (hooks.selection) s.selectionRect = hooks.selection();
    if (s.selectionRect && !s.selectionRect->isFinite()) s.selectionRect.reset();
    s.cropRect = Framer::shared().crop;
    s.counterCount = oh.counterCount;
    s.backdropConfig = hooks.backdropConfigJSON ? hooks.backdropConfigJSON(false) : QStringLiteral("{}");
    const QString quotedObjects = JsonText::quoted(s.objects);
    Entry e;
    e.label = label;
    e.full = stateText(s, quotedObjects);
    s.selectedObj.reset();
    if (hooks.backdropConfigJSON) s.backdropConfig = hooks.backdropConfigJSON(true);
    e.comparable = stateText(s, quotedObjects);
    return e;
}

void Undo::saveState(const QString& label) {
    Entry e = currentState(label);
    if (position >= 0 && position < int(states.size()) &&
        e.comparable == states[std::size_t(position)].comparable)
        return;
    states.resize(std::size_t(position + 1));
    states.push_back(std::move(e));
    position += 1;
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
    applyState(states[std::size_t(position)].full);
    Telemetry::shared().eventRep(QStringLiteral("undo"), status("ok", position, int(states.size())));
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    Q_EMIT changed();
}

void Undo::redo() {
    if (position < int(states.size()) - 1) {
        position += 1;
        applyState(states[std::size_t(position)].full);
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
    ObjectHandlers& oh = ObjectHandlers::shared();
    if (!(s.cropRect == Framer::shared().crop) && hooks.cropAbsolute) hooks.cropAbsolute(s.cropRect);
    oh.restore(s.objects, s.selectedObj);
    oh.counterCount = s.counterCount;
    if (hooks.setSelection) hooks.setSelection(s.selectionRect);

    QVariantMap config;
    if (const auto parsed = json::parse(s.backdropConfig); parsed && parsed->isObject())
        config = parsed->toObject().toVariantMap();
    if (hooks.applyBackdropConfig) hooks.applyBackdropConfig(config);
    if (hooks.updateCanvasPaddings) hooks.updateCanvasPaddings();
    if (hooks.syncBackdropPanel) hooks.syncBackdropPanel();
    if (config.value(QStringLiteral("isOn")).toInt() == 1 && hooks.setupBackdrop) hooks.setupBackdrop();
    return true;
}

QString Undo::sceneOf(int index) const {
    State s;
    if (index < 0 || index >= int(states.size()) || !decode(states[std::size_t(index)].full, s))
        return QString();
    return s.objects;
}

void Undo::startNewHistory(const QString& label) {
    states.clear();
    position = -1;
    saveState(label);
}

} // namespace glimra
