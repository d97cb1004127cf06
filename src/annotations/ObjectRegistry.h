#pragma once

#include "platform/layers/Layer.h"

#include <QChar>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace glimra {

class ObjectHandlers;
class ProtoObject;

// The object classes in the order a tool name is tested. One table serves the factory, the
// scene JSON (type names) and the letter summary. A class not built into this program yet
// has no factory: its name still matches, but nothing is created.
class ObjectRegistry {
public:
    using Factory = std::function<std::unique_ptr<ProtoObject>(ObjectHandlers*, const LayerPtr& objects,
                                                               const LayerPtr& control)>;
    struct Entry {
        QString className; // "ObjRectangle"
        QString typeName;  // "Glimra.ObjRectangle": the scene JSON's name and the defaults prefix
        QChar summaryLetter;
        Factory factory;
    };

    static const std::vector<Entry>& table();
    // The entry `type` selects: the last in table order whose class name `type` contains.
    static const Entry* find(const QString& type);
    // The summary letter of a bare class name; '?' for an unknown one.
    static QChar letterFor(const QString& className);
    // The class name of a module-qualified name: the text after the first ".", or all of it.
    static QString bareName(const QString& qualified);
};

} // namespace glimra
