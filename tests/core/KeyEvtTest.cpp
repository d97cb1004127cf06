/*
 * Checks how a key code and its modifiers turn into text, and how many codes below 200 have a
 * name.
 */
#include "core/KeyEvt.h"

#include <gtest/gtest.h>

using namespace glimra;

TEST(KeyName, Table) {
    // Cmd comes before Shift, option adds no prefix, and a code without a name, such as 52, shows
    // as its number.
    const struct {
        int code;
        bool shift, cmd, option;
        const char* name;
    } cases[] = {
        {49, false, false, false, "Spacebar"}, {0, true, true, false, "Cmd+Shift+A"}, {52, false, false, false, "52"},
        {55, false, true, false, "Cmd+Command"}, {10, false, false, false, "10"},  {39, false, false, false, "\""},
        {41, true, false, false, "Shift+:"},     {24, false, false, true, "+"},     {127, false, false, false, "127"},
        {110, false, false, false, "WinApplication"}, {76, false, false, false, "NumEnter"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyName(KeyEvt{c.code, modifiers(c.shift, c.cmd, c.option), {}}), QString::fromUtf8(c.name))
            << c.code;
}

TEST(KeyName, EveryTableCodeHasAName) {
    int named = 0;
    for (int code = 0; code < 200; ++code)
        if (!keyCodeName(code).isEmpty()) ++named;
    EXPECT_EQ(named, 101);
}
