/*
 * Reads property lists in binary and XML form into QVariant trees, and writes two small binary
 * kinds: an array of reals and a single boolean. A binary list is a header, the objects, a table
 * of their offsets and a 32-byte trailer; reading starts at the trailer and follows object numbers
 * through the table, while writing appends the objects and lets finishBinary add the rest. Both
 * readers recurse with a depth limit, and a value they cannot read makes the whole parse return
 * nothing.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cstring>
#include <set>

namespace glimra {

namespace {

void putBigEndian(QByteArray& out, quint64 value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Trailer: 6 unused bytes, offset size, reference size, object count, top object, table offset.
QByteArray finishBinary(QByteArray body, const QList<quint64>& offsets, int refSize) {
    // The table follows the objects directly, so its offset is the body's size and larger than the
    // offset of any object. A width that holds it therefore fits every entry: a table at 300 needs
    // 2 bytes, as 300 >> 8 is not zero.
    const quint64 tableOffset = quint64(body.size());
    int offsetSize = 1;
    while (offsetSize < 8 && (tableOffset >> (8 * offsetSize)) != 0)
        ++offsetSize;
    for (quint64 offset : offsets)
        putBigEndian(body, offset, offsetSize);
    body.append(QByteArray(6, '\0'));
    body.append(char(offsetSize));
    body.append(char(refSize));
    putBigEndian(body, quint64(offsets.size()), 8);
    // The top object is number 0, so callers have to write the root first.
    putBigEndian(body, 0, 8);
    putBigEndian(body, tableOffset, 8);
    return body;
}

// Decodes one binary list. It keeps a reference to the bytes, which must outlive it, and read()
// has to fill the trailer fields before the other methods can look anything up.
class BinaryReader {
public:
    explicit BinaryReader(const QByteArray& bytes) : data(bytes) {}

    std::optional<QVariant> read() {
        // The smallest input that can hold the 8-byte header and the 32-byte trailer.
        if (data.size() < 8 + 32 || !data.startsWith("bplist0")) return std::nullopt;
        const auto* t = reinterpret_cast<const uchar*>(data.constData()) + data.size() - 32;
        offsetSize = t[6];
        refSize = t[7];
        objectCount = be(t + 8, 8);
        const quint64 top = be(t + 16, 8);
        tableOffset = be(t + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || top >= objectCount)
            return std::nullopt;
        const quint64 limit = quint64(data.size()) - 32;
        // Dividing the room left for the table avoids the overflow that objectCount * offsetSize
        // could cause. The test before it makes sure the subtraction does not wrap.
        if (tableOffset < 8 || tableOffset > limit || objectCount > (limit - tableOffset) / offsetSize)
            return std::nullopt;
        return object(top, 0);
    }

private:
    static quint64 be(const uchar* p, int n) {
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    // Returns a pointer only if the whole range lies ahead of the trailer, null otherwise.
    // Comparing size with the remaining room avoids overflow in offset + size.
    const uchar* at(quint64 offset, quint64 size) const {
        const quint64 limit = quint64(data.size()) - 32;
        if (offset > limit || size > limit - offset) return nullptr;
        return reinterpret_cast<const uchar*>(data.constData()) + offset;
    }
    // Turns an object number into its byte offset. The product stays in range because read() has
    // already checked that the whole table fits.
    std::optional<quint64> offsetOf(quint64 ref) const {
        if (ref >= objectCount) return std::nullopt;
        const uchar* p = at(tableOffset + ref * offsetSize, offsetSize);
        if (!p) return std::nullopt;
        return be(p, offsetSize);
    }
    // Reads the length that follows a marker with low nibble 0xf.
    std::optional<quint64> length(quint64& pos, int nibble) const {
        // Counts below 15 sit in the marker itself. Otherwise an integer object follows: after the
        // marker 0x5f, the bytes 11 01 2c mean a 2-byte count of 300, and pos moves on by 3 to the
        // first character.
        if (nibble != 0xf) return quint64(nibble);
        const uchar* m = at(pos, 1);
        if (!m || (m[0] & 0xf0) != 0x10) return std::nullopt;
        const int n = 1 << (m[0] & 0x0f);
        if (n > 8) return std::nullopt;
        const uchar* p = at(pos + 1, n);
        if (!p) return std::nullopt;
        pos += 1 + n;
        return be(p, n);
    }

    // Decodes the object with number ref. The marker's high nibble gives the kind and the low one
    // a size or count; arrays and dictionaries call back here for their members.
    std::optional<QVariant> object(quint64 ref, int depth) {
        if (depth > 64 || active.count(ref)) return std::nullopt; // cycles and runaway nesting
        const auto offset = offsetOf(ref);
        if (!offset) return std::nullopt;
        const uchar* m = at(*offset, 1);
        if (!m) return std::nullopt;
        const int kind = m[0] >> 4, nibble = m[0] & 0x0f;
        quint64 pos = *offset + 1;
        switch (kind) {
        case 0x0:
            if (nibble == 0x8) return QVariant(false);
            if (nibble == 0x9) return QVariant(true);
            // Null and the other markers of this group become an invalid QVariant, which is a
            // value and not a failure.
            return QVariant();
        case 0x1: {
            // The nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes. Of a 16-byte
            // integer only the low 8 bytes are kept.
            const int n = 1 << nibble;
            const uchar* p = at(pos, n);
            if (!p || n > 16) return std::nullopt;
            const quint64 v = be(p + (n == 16 ? 8 : 0), n == 16 ? 8 : n);
            // 8-byte integers are signed, shorter ones unsigned: both fit a qint64 as read.
            return QVariant(qint64(v));
        }
        case 0x2: {
            const int n = 1 << nibble;
            const uchar* p = at(pos, n);
            if (!p) return std::nullopt;
            if (n == 4) {
                const quint32 bits = quint32(be(p, 4));
                float f;
                // Copies the bits unchanged, as a numeric conversion would alter the value.
                std::memcpy(&f, &bits, 4);
                return QVariant(double(f));
            }
            if (n == 8) {
                const quint64 bits = be(p, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return QVariant(d);
            }
            return std::nullopt;
        }
        case 0x3: {
            const uchar* p = at(pos, 8);
            if (!p || nibble != 3) return std::nullopt;
            const quint64 bits = be(p, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            // Dates are stored as seconds since the start of 2001 in UTC, with fractions, and may
            // be negative.
            const QDateTime ref2001(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
            return QVariant(ref2001.addMSecs(qint64(seconds * 1000.0)));
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            const auto n = length(pos, nibble);
            if (!n) return std::nullopt;
            // For kind 6 the count is in UTF-16 units of two bytes, not in bytes.
            const quint64 bytes = kind == 0x6 ? *n * 2 : *n;
            const uchar* p = at(pos, bytes);
            if (!p) return std::nullopt;
            if (kind == 0x4) return QVariant(QByteArray(reinterpret_cast<const char*>(p), qsizetype(bytes)));
            if (kind == 0x5)
                return QVariant(QString::fromLatin1(reinterpret_cast<const char*>(p), qsizetype(bytes)));
            QString s(qsizetype(*n), Qt::Uninitialized);
            // Units are stored high byte first, so each is assembled instead of copied.
            for (quint64 i = 0; i < *n; ++i)
                s[qsizetype(i)] = QChar(char16_t(be(p + 2 * i, 2)));
            return QVariant(s);
        }
        case 0xa:
        case 0xd: {
            const auto n = length(pos, nibble);
            if (!n) return std::nullopt;
            const quint64 refs = kind == 0xd ? *n * 2 : *n;
            if (refs > objectCount * 2) return std::nullopt;
            const uchar* p = at(pos, refs * refSize);
            if (!p) return std::nullopt;
            // Marks the container as open while its members are read, so that a member leading
            // back to it fails. It is erased afterwards because the same object may properly
            // appear in several places.
            active.insert(ref);
            std::optional<QVariant> result;
            if (kind == 0xa) {
                QVariantList list;
                bool ok = true;
                for (quint64 i = 0; i < *n && ok; ++i) {
                    auto v = object(be(p + i * refSize, refSize), depth + 1);
                    if (v)
                        list.append(*v);
                    else
                        ok = false;
                }
                if (ok) result = QVariant(list);
            } else {
                QVariantMap map;
                bool ok = true;
                for (quint64 i = 0; i < *n && ok; ++i) {
                    auto k = object(be(p + i * refSize, refSize), depth + 1);
                    // A dictionary lists all key references first and then all value references.
                    // With 3 entries and 1-byte references, the value for the key at p is at p +
                    // 3.
                    auto v = object(be(p + (*n + i) * refSize, refSize), depth + 1);
                    // A key that is not a string fails the whole dictionary. Where a key repeats,
                    // the later value replaces the earlier one.
                    if (k && v && k->typeId() == QMetaType::QString)
                        map.insert(k->toString(), *v);
                    else
                        ok = false;
                }
                if (ok) result = QVariant(map);
            }
            active.erase(ref);
            return result;
        }
        default:
            return std::nullopt;
        }
    }

    const QByteArray& data;
    int offsetSize = 0, refSize = 0;
    quint64 objectCount = 0, tableOffset = 0;
    // Numbers of the containers on the current path from the root, not of everything visited.
    std::set<quint64> active;
};

// Expects the reader on a start element and, on success, leaves it on the matching end element,
// which the loops over arrays and dictionaries rely on.
std::optional<QVariant> xmlValue(QXmlStreamReader& xml, int depth) {
    if (depth > 64) return std::nullopt;
    const QString name = xml.name().toString();
    if (name == QLatin1String("array")) {
        QVariantList list;
        // Ends at the closing tag but also on malformed XML; parseXml tells the two apart with
        // hasError.
        while (xml.readNextStartElement()) {
            auto v = xmlValue(xml, depth + 1);
            if (!v) return std::nullopt;
            list.append(*v);
        }
        return QVariant(list);
    }
    if (name == QLatin1String("dict")) {
        QVariantMap map;
        while (xml.readNextStartElement()) {
            // Children come in pairs, a key and then its value; any other order fails.
            if (xml.name() != QLatin1String("key")) return std::nullopt;
            const QString key = xml.readElementText();
            if (!xml.readNextStartElement()) return std::nullopt;
            auto v = xmlValue(xml, depth + 1);
            if (!v) return std::nullopt;
            map.insert(key, *v);
        }
        return QVariant(map);
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // Moves to the end tag, as reading the text does for the other simple elements.
        xml.skipCurrentElement();
        return QVariant(name == QLatin1String("true"));
    }
    const QString text = xml.readElementText().trimmed();
    if (xml.hasError()) return std::nullopt;
    bool ok = false;
    if (name == QLatin1String("integer")) {
        const qint64 v = text.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        const double v = text.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("string")) return QVariant(text);
    // Decoding skips characters outside the Base64 alphabet, so line breaks and indentation inside
    // the element do no harm.
    if (name == QLatin1String("data")) return QVariant(QByteArray::fromBase64(text.toLatin1()));
    if (name == QLatin1String("date")) return QVariant(QDateTime::fromString(text, Qt::ISODate));
    return std::nullopt;
}

} // namespace

QByteArray PropertyList::binaryArrayOfReals(const QList<double>& values) {
    // Object 0 is the array, objects 1..n its reals; one-byte references suffice up to 255.
    const int refSize = values.size() + 1 <= 255 ? 1 : 2;
    QByteArray body("bplist00");
    QList<quint64> offsets;
    // Offsets are added in the order of object numbers, since their position in this list is the
    // number.
    offsets.append(quint64(body.size()));
    // 15 in the low nibble announces a separate count. 3 values give the single byte a3, while 20
    // give af 11 00 14; the two count bytes hold up to 65535.
    if (values.size() < 15) {
        body.append(char(0xa0 | values.size()));
    } else {
        body.append(char(0xaf));
        body.append(char(0x11));
        putBigEndian(body, quint64(values.size()), 2);
    }
    for (int i = 0; i < values.size(); ++i)
        putBigEndian(body, quint64(i + 1), refSize);
    for (double v : values) {
        offsets.append(quint64(body.size()));
        // Kind 2 with size 2^3: an 8-byte real follows.
        body.append(char(0x23));
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        putBigEndian(body, bits, 8);
    }
    return finishBinary(body, offsets, refSize);
}

QByteArray PropertyList::binaryBoolean(bool value) {
    QByteArray body("bplist00");
    body.append(char(value ? 0x09 : 0x08));
    // The only object starts at offset 8, right behind the header, and the table follows at 9.
    return finishBinary(body, {8}, 1);
}

// Decides by the first bytes: whatever lacks the binary prefix is tried as XML.
std::optional<QVariant> PropertyList::parse(const QByteArray& bytes) {
    if (bytes.startsWith("bplist")) return parseBinary(bytes);
    return parseXml(bytes);
}

std::optional<QVariant> PropertyList::parseBinary(const QByteArray& bytes) {
    return BinaryReader(bytes).read();
}

// Reads the first element inside plist as the root value and does not look at what comes after it.
std::optional<QVariant> PropertyList::parseXml(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
    if (!xml.readNextStartElement()) return std::nullopt;
    auto v = xmlValue(xml, 0);
    // An array or dictionary cut short by an XML error still returns what it had gathered, so the
    // reader's error state has to be checked as well.
    if (!v || xml.hasError()) return std::nullopt;
    return v;
}

} // namespace glimra
