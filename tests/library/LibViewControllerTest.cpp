/*
 * Checks the pure text, key and size functions of LibViewController, each through a table of
 * inputs and expected results, without building a view or loading a library.
 */
#include "library/LibViewController.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace glimra;

// The size text begins with a comma because it follows other text, and is empty for 0 bytes.
// Kilobytes are cut, not rounded: 1023 bytes give "0kb". Exactly 1048576 bytes still read
// "1024kb"; the larger sizes here use megabytes with one decimal.
TEST(LibViewController, SizeAndDateTexts) {
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, ""},
                 {1023, ", 0kb"},
                 {235520, ", 230kb"},
                 {1048576, ", 1024kb"},
                 {1572864, ", 1.5mb"},
                 {2097152, ", 2.0mb"}};
    for (const auto& c : sizes)
        EXPECT_EQ(LibViewController::sizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
    // Built in local time, as the text shows it. The day and hour carry no leading zero, but the
    // minutes do: 15:04 becomes "3:04pm".
    const QDateTime t(QDate(2024, 3, 5), QTime(15, 4));
    EXPECT_EQ(LibViewController::dateText(t.toSecsSinceEpoch()), QStringLiteral("Mar 5, 2024 at 3:04pm"));
    const QDateTime m(QDate(2024, 11, 25), QTime(9, 30));
    EXPECT_EQ(LibViewController::dateText(m.toSecsSinceEpoch()), QStringLiteral("Nov 25, 2024 at 9:30am"));
}

// Letters, digits, the full stop and the space count as typing. Other printable signs such as "+"
// don't, nor do control characters or an empty string.
TEST(LibViewController, TypingKeys) {
    const struct {
        const char* chars;
        bool typing;
    } cases[] = {{"a", true},  {"Z", true},  {"7", true}, {".", true},    {" ", true},
                 {"+", false}, {"$", false}, {"", false}, {"\x1b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(LibViewController::isTypingKey(QString::fromLatin1(c.chars)), c.typing) << c.chars;
    EXPECT_FALSE(LibViewController::isTypingKey(QString(QChar(0xF700)))); // an arrow key's character
}

// The title loses the word "Capture", its outer spaces and its capitals. Inner spaces are not
// merged, so "Scrolling Capture (Up)" keeps two in a row, and code that compares against this key
// must have both.
TEST(LibViewController, ToolbarTitlesBecomeCommandWords) {
    const struct {
        const char* title;
        const char* key;
    } cases[] = {{"Scrolling Capture (Up)", "scrolling  (up)"},
                 {"Scrolling Capture", "scrolling"},
                 {"Load From Clipboard ", "load from clipboard"},
                 {"Repeat Area Capture", "repeat area"},
                 {"Capture Screen", "screen"}};
    for (const auto& c : cases)
        EXPECT_EQ(LibViewController::toolbarKey(QLatin1String(c.title)), QLatin1String(c.key)) << c.title;
}

// The width depends only on the small flag; the height also on the room. The large popover is 950
// high with 1050 available and 580 with 640, while at 525 both sizes shrink to 525. An available
// height of 0 must not shrink the popover to nothing: both then get 580.
TEST(LibViewController, PopoverSizeFitsTheScreensHeight) {
    const struct {
        bool small;
        int available, width, height;
    } cases[] = {
        {true, 1050, 380, 580}, {false, 1050, 560, 950}, {false, 640, 560, 580}, // room enough
        {true, 525, 380, 525},  {false, 525, 560, 525},                          // 1080 rows at ratio 2
        {true, 0, 380, 580},    {false, 0, 560, 580},                            // no screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibViewController::popoverSize(c.small, c.available), QSize(c.width, c.height))
            << c.small << " " << c.available;
}
