/*
 * Maps type names to the classes that implement them, through one ordered table built on first
 * use. Choosing an entry matches by substring, while the summary letter needs the exact bare name,
 * so a qualified name must first lose its prefix.
 */
#include "annotations/ObjectRegistry.h"

#include "annotations/ObjArrow.h"
#include "annotations/ObjLine.h"
#include "annotations/ObjOval.h"
#include "annotations/ObjRectangle.h"
#include "annotations/ObjSpotlight.h"
#include "content/ObjConceal.h"
#include "content/ObjCounter.h"
#include "content/ObjFreehand.h"
#include "content/ObjHighlighter.h"
#include "content/ObjImage.h"
#include "content/ObjRuler.h"
#include "content/ObjText.h"

namespace glimra {

namespace {
template <class T> ObjectRegistry::Factory factoryOf() {
    return [](ObjectHandlers* parent, const LayerPtr& objects,
              const LayerPtr& control) -> std::unique_ptr<ProtoObject> {
        return std::make_unique<T>(parent, objects, control);
    };
}

// Without a factory argument the entry holds an empty std::function, and calling that throws, so
// test it before use.
ObjectRegistry::Entry entry(const char* name, char letter, ObjectRegistry::Factory factory = {}) {
    const QString n = QLatin1String(name);
    return {n, QStringLiteral("Glimra.") + n, QLatin1Char(letter), std::move(factory)};
}
} // namespace

const std::vector<ObjectRegistry::Entry>& ObjectRegistry::table() {
    static const std::vector<Entry> entries{
        entry("ObjOval", 'O', factoryOf<ObjOval>()),
        entry("ObjSpotlight", 'S', factoryOf<ObjSpotlight>()),
        entry("ObjRectangle", 'R', factoryOf<ObjRectangle>()),
        entry("ObjLine", 'L', factoryOf<ObjLine>()),
        entry("ObjText", 'T', factoryOf<ObjText>()),
        entry("ObjRuler", 'I', factoryOf<ObjRuler>()),
        entry("ObjArrow", 'A', factoryOf<ObjArrow>()),
        entry("ObjConceal", 'B', factoryOf<ObjConceal>()),
        entry("ObjCounter", 'C', factoryOf<ObjCounter>()),
        entry("ObjImage", 'P', factoryOf<ObjImage>()),
        entry("ObjFreehand", 'F', factoryOf<ObjFreehand>()),
        entry("ObjHighlighter", 'H', factoryOf<ObjHighlighter>()),
    };
    return entries;
}

const ObjectRegistry::Entry* ObjectRegistry::find(const QString& type) {
    const Entry* chosen = nullptr;
    // The scan doesn't stop at a match, so table order decides: text holding both "ObjOval" and
    // "ObjText" yields ObjText. Matching is case-sensitive, and no match gives null.
    for (const auto& e : table())
        if (type.contains(e.className)) chosen = &e;
    return chosen;
}

QChar ObjectRegistry::letterFor(const QString& className) {
    // Equality, not containment: "ObjLine" gives 'L', but "Glimra.ObjLine" gives '?'.
    for (const auto& e : table())
        if (e.className == className) return e.summaryLetter;
    return QLatin1Char('?');
}

QString ObjectRegistry::bareName(const QString& qualified) {
    // For "Glimra.ObjLine" the dot is at 6, so the text from 7 on, "ObjLine", is returned.
    const int dot = qualified.indexOf(QLatin1Char('.'));
    return dot < 0 ? qualified : qualified.mid(dot + 1);
}

} // namespace glimra
