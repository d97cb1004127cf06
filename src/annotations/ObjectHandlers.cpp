/*
 * Owns the scene's objects and passes mouse, keys, clipboard and undo restores on to them. Three
 * pieces of state steer it: the list `objects`, `active` as an index into that list, and
 * `createOnClick`, the type name of the armed tool. A press finds or creates the object that
 * responds, drags and the release go to the active one, and the release also drops empty objects.
 * Removing an object shifts the indexes behind it, so indexes are checked again after calls that
 * may remove. draw() brings the shared layers, curtain included, in line with the result.
 */
#include "annotations/ObjectHandlers.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectColor.h"
#include "annotations/ObjectRegistry.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "core/Json.h"
#include "core/JsonText.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"
#include "platform/layers/LayerAnimation.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <utility>

namespace glimra {

namespace {
const QString outOfRange = QStringLiteral("ObjectHandlers: Active index is out fo range");
const QString noActive = QStringLiteral("ObjectHandlers: no active layer");

void oops(const QString& function, const QString& message) {
    Telemetry::shared().oops(function, message);
}
} // namespace

ObjectHandlers& ObjectHandlers::shared() {
    static ObjectHandlers instance;
    return instance;
}

ObjectHandlers::ObjectHandlers()
    : layer(Layer::make()), lcurtain(ShapeLayer::make()), lcontrol(Layer::make()),
      lplaceholder(ShapeLayer::make()), lcanvas(Layer::make()) {
    // A layer shows where its mask is opaque, so this black layer clips the objects to the canvas
    // once draw() has given it the canvas frame.
    auto mask = Layer::make();
    mask->setBackgroundColor(Qt::black);
    layer->setMask(mask);

    lcurtain->setFillColor(QColor::fromRgbF(0, 0, 0, float(curtainAlpha)));
    // Under even-odd filling, a hole's contour inside the outer one stays unfilled whichever way
    // it runs.
    lcurtain->setFillRule(FillRule::EvenOdd);
    lcurtain->setHidden(true);

    lplaceholder->setHidden(true);
    lplaceholder->setFillColor(Qt::transparent);
    lplaceholder->setLineWidth(1);
    lplaceholder->setStrokeColor(QColor::fromRgbF(0, 0, 0, 0.4f));
    auto inner = ShapeLayer::make();
    inner->setFillColor(Qt::transparent);
    inner->setLineWidth(1);
    inner->setStrokeColor(QColor::fromRgbF(1, 1, 1, 0.4f));
    // draw() looks up this light outline as the first sublayer, so it has to stay in front of the
    // list.
    lplaceholder->addSublayer(inner);
    lcontrol->addSublayer(lplaceholder);

    // Keeps the canvas backdrop beneath the objects, which createObject() places from z 1 upwards.
    lcanvas->setZPosition(-200);
    lcanvas->setMasksToBounds(true);
    layer->addSublayer(lcanvas);
}

// Tells colour blocks still queued by draw() that their target is gone.
ObjectHandlers::~ObjectHandlers() {
    *alive = false;
}

const QStringList& ObjectHandlers::defaultPalette() {
    static const QStringList palette{QStringLiteral("#00A490"), QStringLiteral("#00AFEE"),
                                     QStringLiteral("#1C2B41"), QStringLiteral("#F7F4E7"),
                                     QStringLiteral("#F44723"), QStringLiteral("#7758EF"),
                                     QStringLiteral("#FFDC2C"), QStringLiteral("#FA3C63")};
    return palette;
}

// The closures capture a plain `this`, so these handlers must outlive the tree's use of them.
void ObjectHandlers::installInto(EditorLayers& tree) {
    tree.owners.objectsLayer = [this] { return layer; };
    tree.owners.canvasLayer = [this] { return lcanvas; };
    tree.owners.curtainLayer = [this] { return std::static_pointer_cast<Layer>(lcurtain); };
    tree.owners.controlLayer = [this] { return lcontrol; };
    tree.owners.drawObjects = [this] { draw(); };
}

void ObjectHandlers::installInto(Handlers& handlers) {
    handlers.objectHandlers = &route;
}

// An index outside the list reads as an empty state, and setObjectState() ignores it.
QString ObjectHandlers::Route::objectState(int i) const {
    return i >= 0 && i < int(o.objects.size()) ? o.objects[std::size_t(i)]->state : QString();
}

void ObjectHandlers::Route::setObjectState(int i, const QString& state) {
    if (i >= 0 && i < int(o.objects.size())) o.objects[std::size_t(i)]->state = state;
}

void ObjectHandlers::Route::highlightKnobs(double x, double y) {
    if (ProtoObject* a = o.activeObj()) a->highlightKnobs(x, y);
}

void ObjectHandlers::selectionStatusChanged(const QString& mode) {
    if (hub.selectionStatusChanged) hub.selectionStatusChanged(mode);
}

// Entry check for events that need an active object. It logs separately for no selection and for
// an index that no longer fits the list, and the caller returns on false.
bool ObjectHandlers::checkActive(const QString& function, const QString& outOfRangeMessage) {
    if (!active) {
        oops(function, noActive);
        return false;
    }
    if (!activeInRange()) {
        oops(function, outOfRangeMessage);
        return false;
    }
    return true;
}

// Having no selection is normal here and gives null without a log entry; an index outside the list
// is logged.
ProtoObject* ObjectHandlers::activeObj() {
    if (!active) return nullptr;
    if (!activeInRange()) {
        oops(QStringLiteral("activeObj()"), outOfRange);
        return nullptr;
    }
    return objects[std::size_t(*active)].get();
}

// Afterwards no tool is armed and nothing is active, and objects that were empty are gone. Callers
// that still need the armed type must copy it first, as mouseDown() does with prevCreated.
void ObjectHandlers::deactivate() {
    createOnClick.clear();
    if (activeInRange() && objects[std::size_t(*active)]->isEmpty()) {
        selectionStatusChanged(QStringLiteral("default"));
        selectedIndex.reset();
        active.reset();
    }
    // Runs backwards so that an erase does not shift the indexes still to visit. removeObject()
    // adjusts `active` on the way: with active 2 and an empty object 0, active is 1 by the time
    // unselect() is called below.
    for (int i = int(objects.size()) - 1; i >= 0; --i)
        if (objects[std::size_t(i)]->isEmpty()) removeObject(i);
    if (active) {
        if (activeInRange()) objects[std::size_t(*active)]->unselect();
        active.reset();
    }
}

// Starts from 0, so an empty list or one with only negative depths gives 0.
double ObjectHandlers::topZ() const {
    double top = 0;
    for (const auto& o : objects)
        top = std::max(top, o->layer->zPosition());
    return top;
}

// Appends a new object on top without making it active; the caller does that. The factory runs
// before deactivate(), so an unknown type returns null with selection and armed tool untouched.
// The pointer is borrowed: `objects` owns the object, and the pointer dies when the object is
// removed.
ProtoObject* ObjectHandlers::createObject(const QString& type) {
    const ObjectRegistry::Entry* e = ObjectRegistry::find(type);
    if (!e || !e->factory) return nullptr;
    std::unique_ptr<ProtoObject> object = e->factory(this, layer, lcontrol);
    if (!object) return nullptr;
    deactivate();
    objects.push_back(std::move(object));
    ProtoObject* o = objects.back().get();
    o->layer->setZPosition(1 + topZ());
    return o;
}

ProtoObject* ObjectHandlers::addObject(const QString& type, const Rect& r) {
    deactivate();
    ProtoObject* o = createObject(type);
    if (!o) {
        oops(QStringLiteral("addObject(type:rect:)"), QStringLiteral("Failed to add object"));
        return nullptr;
    }
    const int last = int(objects.size()) - 1;
    // Set ahead of select(), whose deactivate() drops the new object if it is empty with this
    // rect. The bounds test at the end then turns that case into null.
    active = last;
    o->rect = r;
    select(last);
    return last < int(objects.size()) ? objects[std::size_t(last)].get() : nullptr;
}

void ObjectHandlers::select(int index) {
    if (index < 0 || index >= int(objects.size())) {
        oops(QStringLiteral("select(index:)"), QStringLiteral("Attempting to select an index out of range"));
        return;
    }
    deactivate();
    // deactivate() may have shortened the list, so the index is checked a second time.
    if (index >= int(objects.size())) {
        oops(QStringLiteral("select(index:)"),
             QStringLiteral("NOTE: Object was empty, removed during deactivation"));
        return;
    }
    active = index;
    objects[std::size_t(index)]->select();
}

void ObjectHandlers::removeObject(int index) {
    if (index < 0 || index >= int(objects.size())) return;
    createOnClick.clear();
    {
        TransactionScope tx;
        // Keeps `active` on the same object across the erase: with active 3, removing 1 makes it
        // 2, removing 3 clears it, and removing 5 changes nothing.
        if (active) {
            if (*active == index)
                active.reset();
            else if (*active > index)
                *active -= 1;
        }
        // remove() needs the object alive; the erase() that follows destroys it.
        objects[std::size_t(index)]->remove();
        objects.erase(objects.begin() + index);
    }
    selectionStatusChanged(QStringLiteral("default"));
    selectedIndex.reset();
}

void ObjectHandlers::removeAll() {
    deactivate();
    // Spotlights write their own opacity into this shared layer, so an emptied scene puts the
    // standard one back.
    lcurtain->setFillColor(QColor::fromRgbF(0, 0, 0, float(curtainAlpha)));
    for (int i = int(objects.size()) - 1; i >= 0; --i)
        removeObject(i);
}

QPainterPath ObjectHandlers::curtainPath(const Rect& r, double k) const {
    bool any = false;
    QPainterPath holes;
    // With winding fill, simplified() merges overlapping spotlights into one hole. Under even-odd
    // the part where two overlap would be dimmed again.
    holes.setFillRule(Qt::WindingFill);
    for (const auto& o : objects) {
        if (!o->wantsSpotlight) continue;
        // A spotlight without a path still counts, so the result is then the full curtain with no
        // hole, not an empty path.
        any = true;
        if (const auto p = o->getShapePath()) holes.addPath(*p);
    }
    if (!any) return {};
    QPainterPath outer;
    outer.addRoundedRect(r.toQRectF(), k, k);
    // The dimmed area is the canvas minus the union of the spotlight shapes.
    return outer.subtracted(holes.simplified());
}

void ObjectHandlers::draw() {
    for (const auto& o : objects)
        o->draw();
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    layer->setTransform(EditorLayers::canvasTransform(f));

    const Rect r = EditorLayers::expandedImageRect(f);
    const double k = hub.innerRadiusPx ? hub.innerRadiusPx() : 0;
    if (layer->mask()) {
        layer->mask()->setFrame(r.toQRectF());
        layer->mask()->setCornerRadius(k);
    }
    lcanvas->setFrame(r.toQRectF());
    lcanvas->setCornerRadius(k);
    lcanvas->setMasksToBounds(true);

    if (hub.bestCanvasColor) {
        // A copy of the callback, so that the background block does not read `hub` from another
        // thread.
        auto colour = hub.bestCanvasColor;
        std::weak_ptr<bool> guard = alive;
        DispatchQueue::global().async([this, colour, guard] {
            const QColor c = colour();
            DispatchQueue::main().async([this, c, guard] {
                // The answer may arrive after this object has been destroyed. The weak pointer has
                // then expired, or the flag is false, and lcanvas is not touched.
                if (guard.lock() && *guard.lock()) lcanvas->setBackgroundColor(c);
            });
        });
    }
    lcanvas->setBorderColor(QColor::fromRgbF(0, 0, 0, 0.08f));
    const bool backdropOn = hub.backdropOn && hub.backdropOn();
    // The parent layer is transformed with the zoom, so the line is thinned to match: at zoom 4 it
    // is 0.25 wide here.
    lcanvas->setBorderWidth(backdropOn ? 0 : 1 / z);

    const auto& buttons = Handlers::shared().pressedMouseButtons;
    const bool held = std::any_of(buttons.begin(), buttons.end(), [](bool b) { return b; });
    // The brush preview follows the pointer while the highlighter is armed and no button is down.
    // Pressing hides it, as the real stroke takes over.
    if (createOnClick.contains(QLatin1String("Highlighter")) && !held && hub.drawCursorPreview) {
        lplaceholder->setHidden(false);
        ShapeLayer* inner = nullptr;
        // The cast to ShapeLayer is valid only for a sublayer of that kind; otherwise the callback
        // gets null.
        if (!lplaceholder->sublayers().empty() &&
            lplaceholder->sublayers().front()->kind() == Layer::Kind::Shape)
            inner = static_cast<ShapeLayer*>(lplaceholder->sublayers().front().get());
        hub.drawCursorPreview(*lplaceholder, inner, Handlers::shared().mouseDX / d,
                              Handlers::shared().mouseDY / d);
    } else {
        lplaceholder->setHidden(true);
    }

    if (std::none_of(objects.begin(), objects.end(), [](const auto& o) { return o->wantsSpotlight; })) {
        lcurtain->setHidden(true);
        return;
    }
    lcurtain->setPath(curtainPath(r, k));
    lcurtain->setHidden(false);
}

void ObjectHandlers::sortLayers() {
    // Works on a copy, because taking layers out and adding them back changes the layer's own
    // list. The sort is stable, so equal depths keep their order. keepLayersInListOrder() puts
    // list order back during the next restore.
    std::vector<LayerPtr> subs = layer->sublayers();
    std::stable_sort(subs.begin(), subs.end(),
                     [](const LayerPtr& a, const LayerPtr& b) { return a->zPosition() < b->zPosition(); });
    TransactionScope tx;
    for (const auto& s : subs) {
        s->removeFromSuperlayer();
        layer->addSublayer(s);
    }
}

void ObjectHandlers::setActiveProperty(const QString& name, const QString& value) {
    ProtoObject* o = activeInRange() ? objects[std::size_t(*active)].get() : nullptr;
    if (!o) return;
    o->setProperty(name, value);
    // The redraw is flushed at once, and the undo state is saved after the change so that it holds
    // the new value.
    EditorLayers::shared().pendingRedraw = 2;
    EditorLayers::shared().flushPendingRedraw();
    Telemetry::shared().eventRep(
        QStringLiteral("edit"),
        {{QStringLiteral("editType"), name == QLatin1String("size") ? QStringLiteral("thickness") : name},
         {QStringLiteral("value"), value},
         {QStringLiteral("object"), getActiveType()},
         {QStringLiteral("method"), QStringLiteral("toolbar")}});
    Undo::shared().saveState(QString());
}

QStringList ObjectHandlers::getPalette() const {
    if (activeInRange() && objects[std::size_t(*active)]->preferredPalette)
        return *objects[std::size_t(*active)]->preferredPalette;
    return defaultPalette();
}

QString ObjectHandlers::getActiveType() const {
    if (!activeInRange()) return QString();
    return ObjectRegistry::bareName(objects[std::size_t(*active)]->qualifiedClassName());
}

bool ObjectHandlers::isEditing() {
    if (!active) return false;
    if (!activeInRange()) {
        oops(QStringLiteral("isEditing()"), outOfRange);
        return false;
    }
    // Matches by substring, so types whose bare name extends ObjText count as text too.
    return getActiveType().contains(QLatin1String("ObjText")) &&
           objects[std::size_t(*active)]->state == QLatin1String("editing");
}

void ObjectHandlers::updateCounterCount() {
    // Takes the highest number still on the canvas: counters 1, 2 and 5 give 5, and none give 0. A
    // count that is not a number reads as 0.
    int best = 0;
    for (const auto& o : objects) {
        if (!o->className().contains(QLatin1String("Counter"))) continue;
        if (const auto c = o->getProperty(QStringLiteral("count"))) best = std::max(best, c->toInt());
    }
    counterCount = best;
}

Rect ObjectHandlers::getRect() {
    if (!active) {
        oops(QStringLiteral("getRect()"), noActive);
        return Framer::shared().source;
    }
    if (!activeInRange()) {
        oops(QStringLiteral("getRect()"), outOfRange);
        return Framer::shared().source;
    }
    return objects[std::size_t(*active)]->getRect();
}

namespace {
Rect unite(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}
} // namespace

Rect ObjectHandlers::getBoundingRect() const {
    // Starting from the source rect keeps the result at least as large as the image. An image
    // spanning 0 to 100 and an object from 90 to 130 give 0 to 130.
    Rect r = Framer::shared().source;
    for (const auto& o : objects)
        r = unite(r, o->rect);
    return r;
}

Rect ObjectHandlers::getImagesBoundingRect() const {
    Rect r = Framer::shared().source;
    for (const auto& o : objects)
        if (o->className() == QLatin1String("ObjImage")) r = unite(r, o->rect);
    return r;
}

QString ObjectHandlers::getTypesSummary() const {
    QString letters;
    for (const auto& o : objects)
        letters += ObjectRegistry::letterFor(o->className());
    // Sorting makes the summary depend on which types are present and how many, not on the order
    // they were drawn in.
    std::sort(letters.begin(), letters.end());
    return letters;
}

QString ObjectHandlers::getTexts() const {
    QStringList texts;
    for (const auto& o : objects)
        if (o->className().contains(QLatin1String("Text")))
            texts << o->getProperty(QStringLiteral("text")).value_or(QString());
    return texts.join(QStringLiteral("\n\n"));
}

void ObjectHandlers::syncToolbar() {
    if (active && hub.updateEditorPanel) hub.updateEditorPanel(getActiveType());
}

void ObjectHandlers::escEvent() {
    createOnClick.clear();
    if (!active) return;
    if (!activeInRange()) {
        oops(QStringLiteral("escEvent()"), outOfRange);
        return;
    }
    objects[std::size_t(*active)]->escEvent();
}

bool ObjectHandlers::anyCreating() const {
    return std::any_of(objects.begin(), objects.end(),
                       [](const auto& o) { return o->state == QLatin1String("creating"); });
}

// ---- Clipboard and scene ----

QString ObjectHandlers::clipboardMarker(const QString& type) {
    QString name = type;
    name.remove(QStringLiteral("Obj"));
    return QStringLiteral("Glimra ") + name;
}

void ObjectHandlers::copyActive(const KeyEvt& key) {
    ProtoObject* o = activeInRange() ? objects[std::size_t(*active)].get() : nullptr;
    if (!o) return;
    const QString type = getActiveType();
    Telemetry::shared().event(QStringLiteral("copyObject"),
                              {{QStringLiteral("object"), type},
                               {QStringLiteral("method"), QStringLiteral("hotkey:") + keyName(key)}});
    // Pictures go to the system clipboard as pixels and leave copiedString as it was. The paste
    // shortcut tries the clipboard image first, so the picture wins over an object copied earlier.
    if (type.contains(QLatin1String("Image"))) {
        if (const auto img = o->overlayImage(); img && !img->isNull()) {
            if (hub.copyImageToClipboard)
                hub.copyImageToClipboard(*img);
            else if (QClipboard* cb = QGuiApplication::clipboard())
                cb->setImage(*img);
        }
        return;
    }
    copiedString = o->dump();
    copiedType = type;
    // Only the marker goes to the system clipboard; the object itself stays in this process.
    if (QClipboard* cb = QGuiApplication::clipboard()) {
        // A picture left on the clipboard would be pasted in place of the object just copied,
        // since keyDown() calls pasteImage() before it looks at copiedString.
        cb->clear();
        cb->setText(clipboardMarker(type));
    }
}

// The result says whether the paste has been dealt with, not whether an object was added. False
// lets keyDown() fall back to the last copied object; true covers a pasted picture and also one
// whose read error was shown to the user.
bool ObjectHandlers::pasteImage() {
    QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* mime = cb ? cb->mimeData() : nullptr;
    if (!mime || !mime->hasImage()) return false;
    const ImageLoader::Result read = ImageLoader::fromClipboard(mime);
    const QImage& img = read.image;
    if (img.isNull() && !read.error.isEmpty()) {
        // The clipboard does hold an image: said why, it is not pasted, nor is anything else.
        Telemetry::shared().oops(QStringLiteral("pasteImage()"), QStringLiteral("Failed to read the image"));
        Notifier::shared().warn(QStringLiteral("Can't paste the image"), read.error);
        return true;
    }
    if (img.isNull()) return false;
    const ObjectRegistry::Entry* e = ObjectRegistry::find(QStringLiteral("ObjImage"));
    if (!e || !e->factory) return false;
    deactivate();
    ProtoObject* o = createObject(QStringLiteral("ObjImage"));
    if (!o) return false;
    // Set directly, not through select(), whose deactivate() would remove the object if it still
    // counts as empty before setImage() runs.
    active = int(objects.size()) - 1;
    o->setImage(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    Telemetry::shared().event(QStringLiteral("draw"), {{QStringLiteral("object"), getActiveType()},
                                                       {QStringLiteral("width"), o->rect.width},
                                                       {QStringLiteral("height"), o->rect.height}});
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    return true;
}

void ObjectHandlers::duplicate(int shift) {
    if (!checkActive(QStringLiteral("duplicate(shift:)"), outOfRange)) return;
    // The type and text are taken from the original before pasteObject() deactivates it and
    // creates the copy.
    pasteObject(getActiveType(), objects[std::size_t(*active)]->dump(), QStringLiteral("duplicate"), shift);
}

void ObjectHandlers::pasteObject(const QString& type, const QString& json, const QString& method, int shift) {
    TransactionScope tx;
    createOnClick.clear();
    prevCreated.clear();
    ProtoObject* o = createObject(type);
    if (!o) return;
    o->restore(json);
    const Framer& f = Framer::shared();
    double step = shift;
    // The shift counts points unless "realPixels" is on: 10 at dpr 2 moves by 20 pixels. Y grows
    // upwards, so the negative step places the copy to the right and below.
    if (!Settings::shared().getBool(QStringLiteral("realPixels"), false)) step = shift * f.dpr.get();
    o->moveBy(step, -step);

    const QPointF lo = f.viewToImage(0, 0);
    const QPointF up = f.viewToImage(f.area.maxX(), f.area.maxY());
    const Rect n = o->rect.normalized();
    // A copy that lies wholly outside the visible area is centred in it, while a partly visible
    // one stays where it is. With a view of 0 to 800 by 0 to 600, a 100 x 50 box lands at x1 =
    // 350, y1 = 275.
    if (n.maxX() < lo.x() || n.maxY() < lo.y() || n.minX() > up.x() || n.minY() > up.y()) {
        o->rect.x1 = (lo.x() + up.x()) / 2 - o->rect.width / 2;
        o->rect.y1 = (lo.y() + up.y()) / 2 - o->rect.height / 2;
    }
    // Selecting comes after restore(), because select() drops objects that are still empty.
    select(int(objects.size()) - 1);
    Telemetry::shared().event(method, {{QStringLiteral("object"), getActiveType()}});
}

QString ObjectHandlers::sceneJSON() const {
    return sceneText(sceneRecords());
}

// Records objects in list order, leaving out those still being created. `stacking` receives a
// depth only when a record is added, so entry i of both belongs to the same object; restore()
// ignores a stacking list of another length.
ObjectHandlers::Scene ObjectHandlers::sceneRecords(std::vector<double>* stacking) const {
    Scene scene;
    scene.reserve(objects.size());
    if (stacking) {
        stacking->clear();
        stacking->reserve(objects.size());
    }
    for (const auto& o : objects) {
        if (o->state == QLatin1String("creating")) continue;
        QString body = o->dump();
        if (body.isEmpty()) continue; // the encoder refused it and logged why
        scene.push_back({o->qualifiedClassName(), std::move(body)});
        if (stacking) stacking->push_back(o->layer->zPosition());
    }
    return scene;
}

QString ObjectHandlers::sceneText(const Scene& scene) {
    // The encoder's text of an array of [type name, object JSON] string pairs, written
    // directly: snapshots rebuild it after every gesture.
    QString out;
    // Only a starting capacity; longer records still make the string grow.
    out.reserve(qsizetype(scene.size()) * 200 + 2);
    out += QLatin1Char('[');
    bool first = true;
    for (const Record& r : scene) {
        if (!first) out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('[');
        JsonText::appendQuoted(out, r.type);
        out += QLatin1Char(',');
        JsonText::appendQuoted(out, r.body);
        out += QLatin1Char(']');
    }
    out += QLatin1Char(']');
    return out;
}

// One wrong item rejects the whole text: a non-array root, an item that is not an array, or an
// element that is not a string. Items with fewer than two strings are skipped, and strings past
// the second are ignored. "[]" is a valid, empty scene.
std::optional<ObjectHandlers::Scene> ObjectHandlers::parseScene(const QString& json) {
    // The parameter does not hide the namespace of the same name, since a name before :: is looked
    // up among namespaces and types only.
    const auto parsed = json::parse(json);
    if (!parsed || !parsed->isArray()) return std::nullopt;
    Scene scene;
    for (const QJsonValue& item : parsed->toArray()) {
        if (!item.isArray()) return std::nullopt;
        const QJsonArray a = item.toArray();
        for (const QJsonValue& v : a)
            if (!v.isString()) return std::nullopt;
        if (a.size() >= 2) scene.push_back({a.at(0).toString(), a.at(1).toString()});
    }
    return scene;
}

bool ObjectHandlers::restore(const QString& json, std::optional<int> activeIndex) {
    // Decode before anything is removed: a damaged scene must not cost the user the objects
    // on screen.
    const std::optional<Scene> scene = parseScene(json);
    if (!scene) {
        oops(QStringLiteral("restore(json:active:)"), QStringLiteral("Cannot decode JSON"));
        return false;
    }
    restore(*scene, activeIndex);
    return true;
}

// Finds the unchanged ends, removes what lies between, creates the new middle at the end of the
// list and rotates it into place. With objects A B C D and entries A B X D, head is 2 and tail is
// 1, so C goes and only X is built.
void ObjectHandlers::restore(const Scene& entries, std::optional<int> activeIndex,
                             const std::vector<double>* stacking) {
    deactivate();
    if (hub.selectCropTool) hub.selectCropTool();
    // Only the objects whose records differ are rebuilt: an undo step usually changes one
    // object of many, and rebuilding every layer made each step cost the whole scene. The
    // objects the scene begins and ends with, unchanged, stay as they are.
    const bool drawing = std::any_of(objects.begin(), objects.end(),
                                     [](const auto& o) { return o->state == QLatin1String("creating"); });
    std::size_t head = 0, tail = 0;
    // With an object still being created nothing is kept: head and tail stay 0 and the whole list
    // is rebuilt.
    if (!drawing) {
        auto same = [&](std::size_t object, std::size_t entry) {
            const ProtoObject& o = *objects[object];
            return entries[entry].type == o.qualifiedClassName() && entries[entry].body == o.dump();
        };
        const std::size_t n = std::min(objects.size(), entries.size());
        while (head < n && same(head, head))
            ++head;
        // The bound n - head stops one record from being matched at both ends. Going from A A to A
        // gives head 1 and tail 0, so the second A is removed.
        while (tail < n - head && same(objects.size() - 1 - tail, entries.size() - 1 - tail))
            ++tail;
    }
    // Kept and rebuilt objects alike take the stacking of the scene, so that a step looks the
    // same whichever objects it kept.
    const bool stacked = stacking && stacking->size() == entries.size();
    auto stack = [&](ProtoObject& o, std::size_t entry) {
        // Without a stacking list of matching length the depths are simply 1, 2, 3 in entry order.
        o.layer->setZPosition(stacked ? (*stacking)[entry] : double(entry + 1));
    };
    {
        TransactionScope tx;
        // Backwards, so that an erase leaves the lower indexes valid, and signed, so that an empty
        // range ends the loop at once.
        for (int i = int(objects.size() - tail) - 1; i >= int(head); --i)
            removeObject(i);
        for (std::size_t i = 0; i < head; ++i)
            stack(*objects[i], i);
        // By now the removed middle is gone, so kept tail object k sits at head + k, while its
        // entry is still counted from the end of the scene.
        for (std::size_t k = 0; k < tail; ++k)
            stack(*objects[head + k], entries.size() - tail + k);
        // Number of kept objects. Those created below are appended behind it, which lets the
        // rotation find where they begin.
        const std::size_t made = objects.size();
        for (std::size_t e = head; e < entries.size() - tail; ++e) {
            ProtoObject* o = createObject(entries[e].type);
            // A type the registry cannot build is skipped. The others still take the depth of
            // their own entry.
            if (!o) continue;
            o->restore(entries[e].body);
            o->unselect();
            // Overrides the topmost depth that createObject() has just given the object.
            stack(*o, e);
        }
        // The new middle goes between the kept ends, in the list and among the layers.
        std::rotate(objects.begin() + std::ptrdiff_t(head), objects.begin() + std::ptrdiff_t(made),
                    objects.end());
        // Counted from the objects really made, since skipped types leave fewer than the scene
        // asked for.
        const std::size_t middle = objects.size() - made;
        if (tail > 0 && middle > 0) {
            const auto& subs = layer->sublayers();
            const LayerPtr& firstKept = objects[head + middle]->layer;
            const auto at = std::find(subs.begin(), subs.end(), firstKept);
            // The first kept tail object's place is looked up once. Each insert then advances the
            // index, so the new layers land in front of it in list order.
            std::size_t index = std::size_t(at - subs.begin());
            for (std::size_t i = head; i < head + middle; ++i)
                layer->insertSublayer(objects[i]->layer, index++);
        }
        keepLayersInListOrder();
    }
    // Drops restored objects that turned out empty before the active index is applied. An index
    // that no longer fits is logged by select() and leaves nothing active.
    deactivate();
    if (activeIndex) select(*activeIndex);
    EditorLayers::shared().pendingRedraw = 1;
}

// Walks the sublayers and advances k whenever the next object's layer turns up, so layers in
// between, such as the canvas backdrop, do not matter. If k reaches the end, the order is right.
// For objects A B and layers B A, k stops at 1 and the layers are added again in list order.
void ObjectHandlers::keepLayersInListOrder() {
    std::size_t k = 0;
    for (const LayerPtr& s : layer->sublayers())
        if (k < objects.size() && s == objects[k]->layer) ++k;
    if (k == objects.size()) return;
    // Sorting the layers for an export put them in stacking order.
    for (const auto& o : objects)
        layer->addSublayer(o->layer);
}

// ---- Event dispatch ----

namespace {
constexpr int keyEscape = 53, keyV = 9, keyTab = 48, keyD = 2, keyC = 8, keyRightBracket = 30,
              keyLeftBracket = 33, keyBackspace = 51, keyForwardDelete = 117;
const QString outOfRangeOf = QStringLiteral("ObjectHandlers: Active index is out of range");
} // namespace

bool ObjectHandlers::handlesMouse(int button, QPointF p) {
    // An armed tool or an object in creation claims any button anywhere on the canvas; otherwise
    // just button 0 over an object counts.
    if (!createOnClick.isEmpty() || anyCreating()) return true;
    if (button != 0) return false;
    return std::any_of(objects.begin(), objects.end(),
                       [&](const auto& o) { return o->hitTest(p.x(), p.y()) != QLatin1String("default"); });
}

// Picks the object a press belongs to. No value means none, which mouseDown() takes as the order
// to create one when a tool is armed. The active object has precedence over ones lying above it,
// with the exceptions below.
std::optional<int> ObjectHandlers::getResponder(QPointF p) {
    // These two draw across existing objects, so a press never grabs one.
    if (createOnClick == QLatin1String("ObjFreehand") || createOnClick == QLatin1String("ObjHighlighter"))
        return std::nullopt;
    std::vector<int> order(objects.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Orders by depth with the list index settling ties: depth 2 at index 5 gives 2005. The loop
    // below overwrites h on each hit, so it ends with the topmost one.
    auto key = [&](int i) { return objects[std::size_t(i)]->layer->zPosition() * 1000 + i; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    std::optional<int> h;
    for (int i : order) {
        ProtoObject& o = *objects[std::size_t(i)];
        if (o.state == QLatin1String("creating") || o.hitTest(p.x(), p.y()) != QLatin1String("default"))
            h = i;
    }
    // An armed tool other than the counter draws on top of what it hits, unless the hit is the
    // active object itself.
    bool allowed = createOnClick.isEmpty() || createOnClick == QLatin1String("ObjCounter");
    if (!active) return allowed ? h : std::nullopt;
    if (h && *h == *active) allowed = true;
    if (!allowed) return std::nullopt;
    if (!activeInRange()) {
        oops(QStringLiteral("getResponder(point:)"), outOfRangeOf);
        return h;
    }
    ProtoObject& a = *objects[std::size_t(*active)];
    const QString type = a.className();
    // A selected picture or conceal box gives way where a press would merely move it, so objects
    // lying over it can be picked. Its resize knobs still come first.
    if (h && (type == QLatin1String("ObjImage") || type == QLatin1String("ObjConceal")) &&
        a.getCursor(p.x(), p.y()) == QLatin1String("move"))
        return h;
    if (a.state == QLatin1String("creating")) return active;
    // The active object keeps the press wherever it is hit, even with another object above it.
    if (a.hitTest(p.x(), p.y()) == QLatin1String("default")) return h;
    return active;
}

QString ObjectHandlers::getCursor(double dx, double dy) {
    const QPointF p(dx, dy);
    // An armed tool with no responder means a press here would create, so the cursor shows the
    // tool and not an object.
    if ((!createOnClick.isEmpty() || anyCreating()) && !getResponder(p)) {
        if (createOnClick.contains(QLatin1String("Text"))) return QStringLiteral("ibeam");
        if (createOnClick.contains(QLatin1String("Freehand"))) return QStringLiteral("pen");
        return QStringLiteral("crosshair");
    }
    if (!active) return QStringLiteral("default");
    if (!activeInRange()) {
        oops(QStringLiteral("getCursor(dx:dy:)"), outOfRangeOf);
        return QStringLiteral("default");
    }
    const std::optional<int> r = getResponder(p);
    const int i = r && *r >= 0 && *r < int(objects.size()) ? *r : *active;
    return objects[std::size_t(i)]->getCursor(dx, dy);
}

void ObjectHandlers::mouseDown(const MouseEvt& event, QPointF p, int button) {
    tsMouseDown = Telemetry::shared().clock ? Telemetry::shared().clock()
                                            : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    lplaceholder->setHidden(true);
    EditorLayers::shared().pendingRedraw = 1;
    std::optional<int> r = getResponder(p);
    // Kept for two readers: the creation just below, since deactivate() clears createOnClick, and
    // mouseUp(), which may arm the same tool again.
    prevCreated = createOnClick;
    if (!createOnClick.isEmpty() && !r) {
        deactivate();
        // `deactivate` disarms the tool; the press still creates what was armed.
        if (createObject(prevCreated)) {
            active = int(objects.size()) - 1;
            r = active;
        } else {
            // An index that cannot exist: select() logs it and the bounds check after it ends the
            // press.
            r = -1;
        }
    }
    createOnClick.clear();
    if (!r) return;
    // An object created above is already active and skips this block, because select() would
    // remove it while it is still empty.
    if (!active || *r != *active) {
        select(*r);
        if (*r < 0 || *r >= int(objects.size())) return;
        ProtoObject& o = *objects[std::size_t(*r)];
        const QString h = o.hitTest(p.x(), p.y());
        // The press that selects an object starts a move, even if the hit test, now run on a
        // selected object, names a resize knob.
        o.state = h.contains(QLatin1String("move")) ? h : QStringLiteral("move");
        // Pressed objects come to the top, but pictures and conceal boxes keep their depth so that
        // they do not cover what lies on them.
        if (!o.className().contains(QLatin1String("Conceal")) &&
            !o.className().contains(QLatin1String("Image")))
            o.layer->setZPosition(1 + topZ());
    }
    if (*r < 0 || *r >= int(objects.size())) return;
    objects[std::size_t(*r)]->mouseDown(event, p, button);
    for (const auto& o : objects)
        if (o->state == QLatin1String("highlighted")) o->state = QStringLiteral("unselected");
    EditorLayers::shared().pendingRedraw = 1;
    // Option-drag puts a copy at the same spot. duplicate() makes the copy active, so handing it
    // the press means the drag moves the copy and the original stays.
    if (event.modifierFlags.testFlag(KeyModifier::Option) &&
        objects[std::size_t(*r)]->state == QLatin1String("move")) {
        Telemetry::shared().setPreset(QStringLiteral("duplicate"),
                                      {{QStringLiteral("method"), QStringLiteral("Opt+Drag")}});
        duplicate(0);
        if (ProtoObject* copy = activeObj()) copy->mouseDown(event, p, button);
    }
    if (hub.updateCanvasPaddings) hub.updateCanvasPaddings();
}

void ObjectHandlers::mouseDrag(const MouseEvt& event, QPointF p, int button) {
    if (!checkActive(QStringLiteral("mouseDrag(event:point:button:)"), outOfRangeOf)) return;
    ProtoObject& a = *objects[std::size_t(*active)];
    a.mouseDrag(event, p, button);
    const Framer& f = Framer::shared();
    const double W = f.area.width, H = f.area.height, d = f.dpr.get(), z = f.zoom.get();
    const QPointF v = f.imageToView(a.rect.x1, a.rect.y1);
    // The corner at high x and high y, 300 by 60 points, where the editor panel would be in the
    // way. In a 1600 x 1000 area at dpr 2 it begins at x 1000 and y 880.
    const bool pointerInZone = p.y() > H - 60 * d && p.x() > W - 300 * d;
    const bool boxInZone = std::max(v.y(), v.y() + a.rect.height * z) > H - 60 * d &&
                           std::max(v.x(), v.x() + a.rect.width * z) > W - 300 * d;
    if ((pointerInZone || boxInZone) && hub.muteEditorPanel) hub.muteEditorPanel();
    if (hub.updateCanvasPaddings) hub.updateCanvasPaddings();
}

void ObjectHandlers::mouseUp(const MouseEvt& event, QPointF p, int button) {
    if (!checkActive(QStringLiteral("mouseUp(event:point:button:)"), outOfRange)) return;
    // Both values are read before the object handles the release, which may change its state.
    const QString before = objects[std::size_t(*active)]->state;
    const bool isNew = !createOnClick.isEmpty() || anyCreating();
    objects[std::size_t(*active)]->mouseUp(event, p, button);
    // The object may still be empty after the release, for instance after a press without a drag;
    // `active` is checked again below for that reason.
    for (int i = int(objects.size()) - 1; i >= 0; --i)
        if (objects[std::size_t(i)]->isEmpty()) removeObject(i);
    if (hub.unmuteEditorPanel) hub.unmuteEditorPanel();
    if (activeInRange()) {
        ProtoObject& a = *objects[std::size_t(*active)];
        if (a.state == QLatin1String("editing")) {
            if (hub.selectCropTool) hub.selectCropTool();
            // Text that has just entered editing returns before the undo save.
            return;
        }
        if (isNew)
            Telemetry::shared().event(QStringLiteral("draw"), {{QStringLiteral("object"), getActiveType()},
                                                               {QStringLiteral("color"), hexString(a.color)},
                                                               {QStringLiteral("width"), a.rect.width},
                                                               {QStringLiteral("height"), a.rect.height}});
        else
            Telemetry::shared().event(QStringLiteral("edit"), {{QStringLiteral("editType"), before},
                                                               {QStringLiteral("object"), getActiveType()},
                                                               {QStringLiteral("width"), a.rect.width},
                                                               {QStringLiteral("height"), a.rect.height}});
        // Arms the same tool again if the release finished an object of that type that is last in
        // the list. pasteObject() clears prevCreated, so an Option-drag copy does not arm
        // anything.
        if (continuousCreation && !prevCreated.contains(QLatin1String("Text")) &&
            prevCreated == a.className() && *active == int(objects.size()) - 1) {
            createOnClick = prevCreated;
            prevCreated.clear();
        }
    }
    if (createOnClick.isEmpty() && hub.selectCropTool) hub.selectCropTool();
    if (hub.updateCanvasPaddings) hub.updateCanvasPaddings();
    Undo::shared().saveState(QString());
}

void ObjectHandlers::dblClick(const MouseEvt& event, QPointF p, int button) {
    if (!checkActive(QStringLiteral("dblClick(event:point:button:)"), outOfRange)) return;
    objects[std::size_t(*active)]->dblClick(event, p, button);
}

void ObjectHandlers::keyDown(const KeyEvt& key, bool hasEvent) {
    const bool command = key.modifierFlags.testFlag(KeyModifier::Command);
    auto armedOrCreating = [this] { return !createOnClick.isEmpty() || anyCreating(); };
    // Escape cancels an armed tool or a drawing in progress, and comes before the active check
    // because a tool can be armed with nothing selected.
    if (key.keyCode == keyEscape && armedOrCreating()) {
        if (activeInRange()) objects[std::size_t(*active)]->escEvent();
        Handlers::shared().mmode = QStringLiteral("default");
        createOnClick.clear();
        if (hub.selectCropTool) hub.selectCropTool();
        return;
    }
    // Pasting needs no active object either, so it also precedes that check. During text editing
    // the shortcut goes on to the text object.
    if (key.keyCode == keyV && command && !isEditing()) {
        Telemetry::shared().setPreset(QStringLiteral("draw"),
                                      {{QStringLiteral("method"), QStringLiteral("toolbar")}});
        if (!pasteImage() && copiedType && copiedString)
            pasteObject(*copiedType, *copiedString, QStringLiteral("paste"), 10);
        return;
    }
    if (!checkActive(QStringLiteral("keyDown(event:key:)"), outOfRange)) return;
    objects[std::size_t(*active)]->keyDown(key, hasEvent);
    if (!armedOrCreating() && hub.selectCropTool) hub.selectCropTool();
    // The object's own handler may have ended the selection.
    if (!active) return;
    const bool editing = isEditing();
    // While text is edited, Tab appends the current colour text, and plain keys and the delete
    // keys stay with the text. Other Command shortcuts go on to the switch.
    if (editing) {
        if (key.keyCode == keyTab) {
            if (hub.colorCopyString && getActiveType().contains(QLatin1String("ObjText")))
                objects[std::size_t(*active)]->appendText(hub.colorCopyString());
            return;
        }
        if (!command) return;
        if (key.keyCode == keyTab || key.keyCode == keyBackspace || key.keyCode == keyForwardDelete) return;
    }
    switch (key.keyCode) {
    case keyD:
        if (command) {
            Telemetry::shared().setPreset(QStringLiteral("duplicate"),
                                          {{QStringLiteral("method"), keyName(key)}});
            duplicate(10);
        }
        break;
    case keyC:
        if (command && !editing) copyActive(key);
        break;
    case keyRightBracket:
    case keyLeftBracket:
        if (command && activeInRange()) {
            ProtoObject& a = *objects[std::size_t(*active)];
            a.changeSize(key.keyCode == keyRightBracket ? 1 : -1);
            Telemetry::shared().event(QStringLiteral("edit"),
                                      {{QStringLiteral("editType"), QStringLiteral("size")},
                                       {QStringLiteral("value"), a.size},
                                       {QStringLiteral("object"), getActiveType()},
                                       {QStringLiteral("method"), keyName(key)}});
            syncToolbar();
            Undo::shared().saveState(QString());
        }
        break;
    case keyTab:
        if (!editing) {
            // Cycles through the list: with three objects, index 2 is followed by 0.
            const int next = *active + 1;
            select(next < int(objects.size()) ? next : 0);
        }
        break;
    case keyBackspace:
    case keyForwardDelete:
        if (!editing) {
            Telemetry::shared().event(QStringLiteral("delete"),
                                      {{QStringLiteral("object"), getActiveType()},
                                       {QStringLiteral("method"), QStringLiteral("hotkey:") + keyName(key)}});
            removeObject(*active);
            Undo::shared().saveState(QString());
        }
        break;
    default:
        break;
    }
    // Asked again because duplicating, selecting and removing clear the armed tool.
    if (!armedOrCreating() && hub.selectCropTool) hub.selectCropTool();
    if (hub.updateCanvasPaddings) hub.updateCanvasPaddings();
    EditorLayers::shared().pendingRedraw = 1;
}

void ObjectHandlers::keyUp(const KeyEvt& key, bool hasEvent) {
    if (!checkActive(QStringLiteral("keyUp(event:key:)"), outOfRange)) return;
    objects[std::size_t(*active)]->keyUp(key, hasEvent);
    // Key repeats arrive through keyDown(), so a change made by holding a key is saved on release.
    // Nothing is saved here while text is being edited.
    if (!isEditing()) Undo::shared().saveState(QString());
}

} // namespace glimra
