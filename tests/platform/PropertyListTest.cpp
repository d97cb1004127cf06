/*
 * Checks reading of property lists in binary and XML form, and writing of binary arrays of reals.
 * A round trip ties writer and reader together, while fixed inputs tie the reader to the formats
 * themselves. Parsing gives an optional-like result that holds a variant on success and tests
 * false for damaged input.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// fromHex skips characters that are not hex digits, so the text may be grouped with spaces.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

} // namespace

TEST(PropertyList, BinaryArrayOfRealsReadsBack) {
    const QList<double> values{12.5, -30, 800, 600, 0.1};
    const auto v = PropertyList::parse(PropertyList::binaryArrayOfReals(values));
    ASSERT_TRUE(v);
    const QVariantList list = v->toList();
    ASSERT_EQ(list.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        // Whole numbers such as -30 and 800 must come back as reals too, not as integers.
        EXPECT_EQ(list.at(i).typeId(), QMetaType::Double);
        EXPECT_DOUBLE_EQ(list.at(i).toDouble(), values.at(i));
    }
}

// Bytes written by hand do not depend on the writer, so a mistake shared by writer and reader
// cannot hide here as it could in the round trip.
TEST(PropertyList, BinaryWrittenByHandIsRead) {
    // bplist00 [1, 2, "ab", true] with one-byte integers, an ASCII string and a boolean.
    const QByteArray bytes = hex("62706c6973743030"
                                 "a401020304"
                                 "1001"
                                 "1002"
                                 "526162"
                                 "09"
                                 "080d0f11 14"
                                 "000000000000"
                                 "0101"
                                 "0000000000000005"
                                 "0000000000000000"
                                 "0000000000000015");
    const auto v = PropertyList::parseBinary(QByteArray(bytes).replace(' ', ""));
    ASSERT_TRUE(v);
    const QVariantList list = v->toList();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(0).toLongLong(), 1);
    EXPECT_EQ(list.at(1).toLongLong(), 2);
    EXPECT_EQ(list.at(2).toString(), QStringLiteral("ab"));
    EXPECT_EQ(list.at(3).toBool(), true);
}

TEST(PropertyList, XmlForm) {
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array><real>10.5</real><integer>-20</integer><real>300</real><real>200</real>
<dict><key>k</key><string>v</string></dict><false/></array></plist>)";
    // The same parse() that read the binary form is used, so it has to tell the two forms apart by
    // their content.
    const auto v = PropertyList::parse(xml);
    ASSERT_TRUE(v);
    const QVariantList list = v->toList();
    // Four numbers, the dictionary and the boolean; the line breaks between elements do not count.
    ASSERT_EQ(list.size(), 6);
    EXPECT_DOUBLE_EQ(list.at(0).toDouble(), 10.5);
    EXPECT_EQ(list.at(1).toLongLong(), -20);
    EXPECT_EQ(list.at(4).toMap().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
    // The type is checked because toBool() would also give false for an invalid value.
    EXPECT_EQ(list.at(5).typeId(), QMetaType::Bool);
}

TEST(PropertyList, DamagedInputIsRefused) {
    QByteArray good = PropertyList::binaryArrayOfReals({1, 2, 3, 4});
    // The only object is an array whose single entry refers back to the array.
    const QByteArray cyclic = hex("62706c6973743030"
                                  "a100"
                                  "08"
                                  "000000000000"
                                  "0101"
                                  "0000000000000001"
                                  "0000000000000000"
                                  "000000000000000a");
    // The two cuts damage valid data in different places: one loses the last 5 bytes, the other
    // drops bytes 12 to 39, so later positions no longer fit.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("bplist00"),
        good.left(good.size() - 5),   // trailer cut short
        good.left(12) + good.mid(40), // objects cut out
        QByteArray("<plist><array><real>x</real></array></plist>"),
        QByteArray("<plist><array><real>1</real>"), // unterminated
        QByteArray("not a property list"),
        cyclic, // an array that holds itself
    };
    // The array that holds itself must also end in a refusal, where following its entries without
    // a check would never finish. Failures print the input as hex, since most of it is not
    // readable text.
    for (const QByteArray& c : cases)
        EXPECT_FALSE(PropertyList::parse(c)) << c.toHex().constData();
}
