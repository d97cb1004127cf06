#pragma once

#include <QString>
#include <QStringView>

namespace glimra {

// Pieces of JSON text written exactly as the shared encoder writes them, for the texts that
// are rebuilt at every snapshot: a scene embeds each object's JSON as a string, and a
// snapshot embeds the scene, so escaping them directly saves building whole documents.
class JsonText {
public:
    // `s` as a JSON string literal, quotes included.
    static void appendQuoted(QString& out, QStringView s);
    static QString quoted(QStringView s);
};

} // namespace glimra
