/*
 * Turns key events into readable names by looking the key code up in a fixed table, falling back
 * to the number, and then putting modifier prefixes in front.
 */
#include "core/KeyEvt.h"

#include <array>
#include <utility>

namespace glimra {

namespace {

// Several codes may share a name (54 and 55 are both Command), so a name can't be mapped back to
// one code. Gaps such as 10 and 52 have no name.
constexpr std::pair<int, const char*> keyNames[] = {
    {0, "A"},        {1, "S"},         {2, "D"},          {3, "F"},          {4, "H"},
    {5, "G"},        {6, "Z"},         {7, "X"},          {8, "C"},          {9, "V"},
    {11, "B"},       {12, "Q"},        {13, "W"},         {14, "E"},         {15, "R"},
    {16, "Y"},       {17, "T"},        {18, "1"},         {19, "2"},         {20, "3"},
    {21, "4"},       {22, "6"},        {23, "5"},         {24, "+"},         {25, "9"},
    {26, "7"},       {27, "-"},        {28, "8"},         {29, "0"},         {30, "]"},
    {31, "O"},       {32, "U"},        {33, "["},         {34, "I"},         {35, "P"},
    {36, "Enter"},   {37, "L"},        {38, "J"},         {39, "\""},        {40, "K"},
    {41, ":"},       {42, "\\"},       {43, ","},         {44, "/"},         {45, "N"},
    {46, "M"},       {47, "."},        {48, "Tab"},       {49, "Spacebar"},  {50, "`"},
    {51, "Backspace"}, {53, "Escape"}, {54, "Command"},   {55, "Command"},   {56, "Shift"},
    {57, "CapsLock"}, {58, "Option"},  {59, "Control"},   {61, "Option"},    {63, "MacFn"},
    {65, "Num."},    {67, "Num*"},     {69, "Num+"},      {71, "Clear"},     {75, "Num/"},
    {76, "NumEnter"}, {78, "Num-"},    {81, "NumEqual"},  {82, "Num0"},      {83, "Num1"},
    {84, "Num2"},    {85, "Num3"},     {86, "Num4"},      {87, "Num5"},      {88, "Num6"},
    {89, "Num7"},    {91, "Num8"},     {92, "Num9"},      {96, "F5"},        {97, "F6"},
    {98, "F7"},      {99, "F3"},       {100, "F8"},       {101, "F9"},       {103, "F11"},
    {109, "F10"},    {110, "WinApplication"}, {111, "F12"}, {114, "Help"},   {115, "Home"},
    {116, "PageUp"}, {117, "Delete"},  {118, "F4"},       {119, "End"},      {120, "F2"},
    {121, "PageDown"}, {122, "F1"},    {123, "Left"},     {124, "Right"},    {125, "Down"},
    {126, "Up"},
};
// Catches an entry dropped or added by accident; a wrong code or a duplicate would still pass.
static_assert(std::size(keyNames) == 101);

} // namespace

// A linear search where the first match wins. No entry has an empty name, so an empty result can
// only mean an unknown code.
QString keyCodeName(int keyCode) {
    for (const auto& [code, name] : keyNames)
        if (code == keyCode) return QString::fromUtf8(name);
    return QString();
}

QString keyName(const KeyEvt& event) {
    QString name = keyCodeName(event.keyCode);
    // An unnamed key stays distinguishable: code 52 gives "52", with Shift "Shift+52".
    if (name.isEmpty()) name = QString::number(event.keyCode);
    // Prepending puts the last prefix first, so Shift goes before Command to yield "Cmd+Shift+A".
    // Option and Control leave no trace in the name.
    if (event.modifierFlags.testFlag(KeyModifier::Shift)) name.prepend(QStringLiteral("Shift+"));
    if (event.modifierFlags.testFlag(KeyModifier::Command)) name.prepend(QStringLiteral("Cmd+"));
    return name;
}

} // namespace glimra
