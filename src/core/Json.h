/*
 * Converts values to JSON and back, with the branch for each type chosen at compile time. encode
 * runs a Writer over the record and hands the result to compact; decode parses text and runs a
 * Reader over it, while decodeValue starts from a parsed value. Both directions walk a record
 * through its one fields template, so they use the same keys. A failed write shows in the Writer's
 * ok flag, a failed read in the Reader's bool result.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <cmath>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace glimra {

// Records that are stored or copied list their fields once:
//
//     struct Rect {
//         double x1 = 0, y1 = 0, width = 0, height = 0;
//         template <class Self, class V> static void fields(Self& s, V& v) {
//             v("x1", s.x1); v("y1", s.y1); v("width", s.width); v("height", s.height);
//         }
//     };
//
// `encode(rect)` then gives compact JSON with sorted keys, and `decode(text, rect)` reads it back.
// Optional fields are left out when empty, as are their keys on reading.

namespace json {

// Types without a suitable fields function end up here, so that the static_assert in value() can
// name the problem.
template <class T, class = void>
struct HasFields : std::false_type {};
// Stands in for a real visitor inside decltype below; its call operator is never run.
struct ProbeVisitor {
    template <class U>
    void operator()(const char*, U&) {}
};
// Chosen only when T::fields can be called with a record and a visitor; otherwise substitution
// fails quietly and the primary template stays.
template <class T>
struct HasFields<T, std::void_t<decltype(T::fields(std::declval<T&>(), std::declval<ProbeVisitor&>()))>>
    : std::true_type {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsSequence : std::false_type {};
template <class T> struct IsSequence<std::vector<T>> : std::true_type {};
template <class T> struct IsSequence<QList<T>> : std::true_type {};
template <class T> struct IsPair : std::false_type {};
template <class A, class B> struct IsPair<std::pair<A, B>> : std::true_type {};
// Only maps with QString keys match, since the keys of a JSON object are strings. A map with other
// keys falls through to the static_assert.
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<QString, T>> : std::true_type {};

struct Writer {
    // Nothing sets this back to true, so a single bad value, however deep, fails the whole record.
    // Each encode therefore needs a fresh Writer.
    bool ok = true;

    template <class T>
    QJsonValue value(const T& v) {
        // Must come before the integral branch: bool counts as an integral type and would be
        // written as 1 or 0.
        if constexpr (std::is_same_v<T, bool>) {
            return v;
        } else if constexpr (std::is_integral_v<T>) {
            // Kept as a 64-bit integer, so 9007199254740993 isn't rounded as it would be in a
            // double.
            return qint64(v);
        } else if constexpr (std::is_floating_point_v<T>) {
            // JSON has no NaN or infinity. The walk goes on with a null in its place, and the
            // caller has to look at ok.
            if (!std::isfinite(v)) {
                ok = false;
                return QJsonValue();
            }
            return double(v);
        } else if constexpr (std::is_same_v<T, QString>) {
            return v;
        } else if constexpr (std::is_same_v<T, QJsonValue>) {
            return v;
        } else if constexpr (std::is_same_v<T, QJsonObject> || std::is_same_v<T, QJsonArray>) {
            return QJsonValue(v);
        } else if constexpr (std::is_same_v<T, QVariant>) {
            return variant(v);
        } else if constexpr (IsOptional<T>::value) {
            // Inside a sequence, pair or map an empty optional becomes null, which keeps its
            // position or key; only a record's field is dropped, in the visitor below.
            return v ? value(*v) : QJsonValue();
        } else if constexpr (IsPair<T>::value) {
            return QJsonArray{value(v.first), value(v.second)};
        } else if constexpr (IsSequence<T>::value) {
            QJsonArray a;
            for (const auto& item : v) a.append(value(item));
            return a;
        } else if constexpr (IsMap<T>::value) {
            QJsonObject o;
            for (const auto& [k, item] : v) o.insert(k, value(item));
            return o;
        } else {
            static_assert(HasFields<T>::value, "a record needs a static fields(self, visitor)");
            QJsonObject o;
            auto visit = [&](const char* key, const auto& field) {
                using F = std::decay_t<decltype(field)>;
                // Has to be if constexpr, as !field would not compile for every field type.
                if constexpr (IsOptional<F>::value) {
                    if (!field) return;
                }
                o.insert(QLatin1String(key), value(field));
            };
            // Since v is const here, Self is deduced as a const record and the fields reach the
            // visitor read-only.
            T::fields(v, visit);
            return o;
        }
    }

    QJsonValue variant(const QVariant& v);
};

// Reads a JSON value into a typed one and returns false when the kinds don't match. A failed read
// can leave out partly filled, which is why decode and decodeValue work on a copy.
struct Reader {
    template <class T>
    bool value(const QJsonValue& j, T& out) {
        if constexpr (std::is_same_v<T, bool>) {
            if (!j.isBool()) return false;
            out = j.toBool();
            return true;
        } else if constexpr (std::is_integral_v<T>) {
            if (!j.isDouble()) return false;
            const double d = j.toDouble();
            // The double serves only to refuse fractions, so 2.0 passes and 2.5 doesn't; toInteger
            // then fetches the number without rounding large ones.
            if (!std::isfinite(d) || d != std::floor(d)) return false;
            out = T(j.toInteger());
            return true;
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!j.isDouble()) return false;
            out = T(j.toDouble());
            return std::isfinite(double(out));
        } else if constexpr (std::is_same_v<T, QString>) {
            if (!j.isString()) return false;
            out = j.toString();
            return true;
        } else if constexpr (std::is_same_v<T, QJsonValue>) {
            out = j;
            return true;
        } else if constexpr (std::is_same_v<T, QJsonObject>) {
            if (!j.isObject()) return false;
            out = j.toObject();
            return true;
        } else if constexpr (std::is_same_v<T, QVariant>) {
            out = j.toVariant();
            return true;
        } else if constexpr (IsOptional<T>::value) {
            // Null empties the optional, but a value of the wrong kind is still an error: "a"
            // doesn't fit an optional int.
            if (j.isNull() || j.isUndefined()) {
                out.reset();
                return true;
            }
            typename T::value_type inner{};
            if (!value(j, inner)) return false;
            out = std::move(inner);
            return true;
        } else if constexpr (IsPair<T>::value) {
            if (!j.isArray() || j.toArray().size() != 2) return false;
            const QJsonArray a = j.toArray();
            return value(a.at(0), out.first) && value(a.at(1), out.second);
        } else if constexpr (IsSequence<T>::value) {
            if (!j.isArray()) return false;
            // Items are gathered aside, so [1, "a"] read into a vector of int fails without
            // changing out.
            T items;
            for (const auto& item : j.toArray()) {
                typename T::value_type x{};
                if (!value(item, x)) return false;
                items.push_back(std::move(x));
            }
            out = std::move(items);
            return true;
        } else if constexpr (IsMap<T>::value) {
            if (!j.isObject()) return false;
            T items;
            const QJsonObject o = j.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                typename T::mapped_type x{};
                if (!value(it.value(), x)) return false;
                items.emplace(it.key(), std::move(x));
            }
            out = std::move(items);
            return true;
        } else {
            static_assert(HasFields<T>::value, "a record needs a static fields(self, visitor)");
            if (!j.isObject()) return false;
            const QJsonObject o = j.toObject();
            // The visitor can't stop T::fields early, so a failure is noted here and the remaining
            // fields are still read.
            bool good = true;
            auto visit = [&](const char* key, auto& field) {
                using F = std::decay_t<decltype(field)>;
                // Only the listed keys are looked up, so extra keys in the object are ignored.
                const QJsonValue item = o.value(QLatin1String(key));
                if (item.isUndefined()) {
                    // Only an optional field may be missing, and it then keeps the value it had;
                    // an explicit null resets it.
                    if (!IsOptional<F>::value) good = false;
                    return;
                }
                if (!value(item, field)) good = false;
            };
            T::fields(out, visit);
            return good;
        }
    }
};

// Compact text of a JSON value with sorted keys.
QString compact(const QJsonValue& value);
// Reports the failure through the error log, as every encode failure does.
void reportEncodeFailure();
std::optional<QJsonValue> parse(const QString& text);

} // namespace json

// JSON text of any record or value, keys sorted; "" (and one error-log entry) when it
// holds something JSON cannot, such as a non-finite number.
template <class T>
QString encode(const T& record) {
    json::Writer writer;
    const QJsonValue value = writer.value(record);
    // Tested once after the whole walk, so a record with several bad numbers makes one log entry.
    if (!writer.ok) {
        json::reportEncodeFailure();
        return QString();
    }
    return json::compact(value);
}

// Reads `text` into `out`; false (and `out` untouched) when it does not fit the record.
template <class T>
bool decode(const QString& text, T& out) {
    const auto value = json::parse(text);
    if (!value) return false;
    // Starting from a copy of out lets optional fields with no key keep their present values, and
    // a failure halfway leaves out as it was.
    T tmp = out;
    if (!json::Reader{}.value(*value, tmp)) return false;
    out = std::move(tmp);
    return true;
}

// Does the same as decode for a value that is already parsed, such as a member of a larger object;
// on failure out stays unchanged.
template <class T>
bool decodeValue(const QJsonValue& value, T& out) {
    T tmp = out;
    if (!json::Reader{}.value(value, tmp)) return false;
    out = std::move(tmp);
    return true;
}

} // namespace glimra
