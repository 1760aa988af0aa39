// SPDX-License-Identifier: MIT
#include "x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <iterator>
#include <mutex>

namespace x11 {
namespace {

struct KeyMapping {
    KeySym keysym;
    unsigned virtual_key;
};

// Windows' numbers for the keys that have no character of their own, by the symbol the key has
// without modifiers.
constexpr KeyMapping NAMED_KEYS[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09},       {XK_Return, 0x0D},      {XK_Shift_L, 0x10}, {XK_Shift_R, 0x10},
    {XK_Control_L, 0x11}, {XK_Control_R, 0x11}, {XK_Alt_L, 0x12},       {XK_Alt_R, 0x12},   {XK_Pause, 0x13},
    {XK_Caps_Lock, 0x14}, {XK_Escape, 0x1B},    {XK_space, 0x20},       {XK_Prior, 0x21},   {XK_Next, 0x22},
    {XK_End, 0x23},       {XK_Home, 0x24},      {XK_Left, 0x25},        {XK_Up, 0x26},      {XK_Right, 0x27},
    {XK_Down, 0x28},      {XK_Insert, 0x2D},    {XK_Delete, 0x2E},      {XK_Super_L, 0x5B}, {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},      {XK_Num_Lock, 0x90},  {XK_Scroll_Lock, 0x91},
};

// The keypad, by the symbol that NumLock and Shift make of the key: digits and the decimal
// point (VK_NUMPAD0 to VK_NUMPAD9, VK_DECIMAL) with NumLock on, the cursor keys with it off
// (keypad 5 is VK_CLEAR then), the operators and Enter either way.
constexpr KeyMapping KEYPAD_KEYS[] = {
    {XK_KP_0, 0x60},        {XK_KP_1, 0x61},         {XK_KP_2, 0x62},      {XK_KP_3, 0x63},        {XK_KP_4, 0x64},
    {XK_KP_5, 0x65},        {XK_KP_6, 0x66},         {XK_KP_7, 0x67},      {XK_KP_8, 0x68},        {XK_KP_9, 0x69},
    {XK_KP_Decimal, 0x6E},  {XK_KP_Separator, 0x6E}, {XK_KP_Insert, 0x2D}, {XK_KP_End, 0x23},      {XK_KP_Down, 0x28},
    {XK_KP_Next, 0x22},     {XK_KP_Left, 0x25},      {XK_KP_Begin, 0x0C},  {XK_KP_Right, 0x27},    {XK_KP_Home, 0x24},
    {XK_KP_Up, 0x26},       {XK_KP_Prior, 0x21},     {XK_KP_Delete, 0x2E}, {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B},
    {XK_KP_Subtract, 0x6D}, {XK_KP_Divide, 0x6F},    {XK_KP_Enter, 0x0D},
};

struct KeyPlace {
    char name[XkbKeyNameLength + 1];  // the XKB name of the place, the same on every layout
    unsigned virtual_key;
};

// What the keys of the typing area give on the US layout, by their place on the keyboard.
constexpr KeyPlace US_PLACES[] = {
    {"TLDE", 0xC0}, {"AE01", '1'},  {"AE02", '2'},  {"AE03", '3'},  {"AE04", '4'},  {"AE05", '5'},  {"AE06", '6'},
    {"AE07", '7'},  {"AE08", '8'},  {"AE09", '9'},  {"AE10", '0'},  {"AE11", 0xBD}, {"AE12", 0xBB}, {"AD01", 'Q'},
    {"AD02", 'W'},  {"AD03", 'E'},  {"AD04", 'R'},  {"AD05", 'T'},  {"AD06", 'Y'},  {"AD07", 'U'},  {"AD08", 'I'},
    {"AD09", 'O'},  {"AD10", 'P'},  {"AD11", 0xDB}, {"AD12", 0xDD}, {"BKSL", 0xDC}, {"AC01", 'A'},  {"AC02", 'S'},
    {"AC03", 'D'},  {"AC04", 'F'},  {"AC05", 'G'},  {"AC06", 'H'},  {"AC07", 'J'},  {"AC08", 'K'},  {"AC09", 'L'},
    {"AC10", 0xBA}, {"AC11", 0xDE}, {"LSGT", 0xE2}, {"AB01", 'Z'},  {"AB02", 'X'},  {"AB03", 'C'},  {"AB04", 'V'},
    {"AB05", 'B'},  {"AB06", 'N'},  {"AB07", 'M'},  {"AB08", 0xBC}, {"AB09", 0xBE}, {"AB10", 0xBF},
};

// Windows' codes for these characters on every layout: VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS
// and VK_OEM_PERIOD.
constexpr KeyMapping OEM_CHARACTERS[] = {
    {XK_plus, 0xBB}, {XK_equal, 0xBB}, {XK_comma, 0xBC}, {XK_minus, 0xBD}, {XK_period, 0xBE},
};

constexpr int GROUP_COUNT = XkbNumKbdGroups;

// What is known of the keyboard mapping, read from the server once per mapping.
struct Keyboard {
    std::mutex mutex;
    Display* display = nullptr;
    XkbDescPtr names = nullptr;  // only the names of the keys' places are read
    int latin_groups = -1;       // bit g: layout (group) g has Latin letters; -1 until known
};

Keyboard& keyboard() {
    static Keyboard* known = new Keyboard;
    return *known;
}

void forget(Keyboard& known) {
    if (known.names != nullptr) XkbFreeKeyboard(known.names, 0, True);
    known.names = nullptr;
    known.display = nullptr;
    known.latin_groups = -1;
}

bool is_latin_letter(KeySym keysym) { return (keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_A && keysym <= XK_Z); }

// With keyboard.mutex held.
void read_keyboard(Keyboard& known, Display* display) {
    if (known.display == display && known.names != nullptr) return;
    forget(known);
    known.display = display;
    known.names = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (known.names == nullptr) return;
    if (XkbGetNames(display, XkbKeyNamesMask, known.names) != Success) {
        forget(known);
        return;
    }
    known.latin_groups = 0;
    for (int keycode = known.names->min_key_code; keycode <= known.names->max_key_code; ++keycode) {
        for (int group = 0; group < GROUP_COUNT; ++group) {
            for (int level = 0; level < 2; ++level) {
                if (is_latin_letter(XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), group, level))) {
                    known.latin_groups |= 1 << group;
                }
            }
        }
    }
}

// Whether the layout of `group` has Latin letters; true when the server cannot say.
bool has_latin_letters(Display* display, int group) {
    Keyboard& known = keyboard();
    std::lock_guard<std::mutex> lock(known.mutex);
    read_keyboard(known, display);
    return known.latin_groups < 0 || (known.latin_groups & (1 << group)) != 0;
}

// The virtual key of the key's place on the US layout, 0 for a place outside the typing area.
unsigned virtual_key_of_place(Display* display, unsigned keycode) {
    Keyboard& known = keyboard();
    std::lock_guard<std::mutex> lock(known.mutex);
    read_keyboard(known, display);
    const XkbDescPtr names = known.names;
    if (names == nullptr || names->names == nullptr || names->names->keys == nullptr || keycode < names->min_key_code ||
        keycode > names->max_key_code) {
        return 0;
    }
    const char* name = names->names->keys[keycode].name;
    for (const KeyPlace& place : US_PLACES) {
        if (std::strncmp(place.name, name, XkbKeyNameLength) == 0) return place.virtual_key;
    }
    return 0;
}

unsigned find(const KeyMapping* table, size_t count, KeySym keysym) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].keysym == keysym) return table[i].virtual_key;
    }
    return 0;
}

}  // namespace

unsigned virtual_key_of(const XKeyEvent& event) {
    Display* display = event.display;
    const auto keycode = static_cast<KeyCode>(event.keycode);
    unsigned modifiers;
    // The symbol with every modifier of the event applied: the keypad's depends on NumLock and Shift.
    KeySym translated = NoSymbol;
    XkbLookupKeySym(display, keycode, event.state, &modifiers, &translated);
    if (IsKeypadKey(translated)) return find(KEYPAD_KEYS, std::size(KEYPAD_KEYS), translated);

    // The symbol of the key without modifiers, in the layout in effect (the event's group).
    const int group = XkbGroupForCoreState(event.state);
    KeySym base = NoSymbol;
    XkbLookupKeySym(display, keycode, XkbBuildCoreState(0, group), &modifiers, &base);
    if (base == NoSymbol) return 0;
    if (base >= XK_F1 && base <= XK_F24) return static_cast<unsigned>(0x70 + (base - XK_F1));
    if (const unsigned named = find(NAMED_KEYS, std::size(NAMED_KEYS), base)) return named;
    if (base >= XK_a && base <= XK_z) return static_cast<unsigned>('A' + (base - XK_a));
    if (base >= XK_A && base <= XK_Z) return static_cast<unsigned>(base);
    // In a layout of another script every key of the typing area gives the code of its place.
    if (!has_latin_letters(display, group)) return virtual_key_of_place(display, keycode);
    // In a layout of Latin letters, a key whose Latin letter needs Shift gives that letter (the
    // Turkish dotless i, whose capital is I). Digits and the characters that have codes of their
    // own keep them wherever they are (the French comma sits where the US layout has M); the
    // other keys, such as the French digit row, whose digits need Shift, give the code of their
    // place, unless that is a letter's: the letters' codes belong to the keys with those letters,
    // and a key of the layout's own (the Turkish u with diaeresis where the US layout has G, a
    // dead accent where it has Y) has a code that only the layout's own table knows, so it is not
    // reported.
    KeySym shifted = NoSymbol;
    XkbLookupKeySym(display, keycode, XkbBuildCoreState(ShiftMask, group), &modifiers, &shifted);
    if (shifted >= XK_A && shifted <= XK_Z) return static_cast<unsigned>(shifted);
    if (base >= XK_0 && base <= XK_9) return static_cast<unsigned>(base);
    if (const unsigned oem = find(OEM_CHARACTERS, std::size(OEM_CHARACTERS), base)) return oem;
    const unsigned place = virtual_key_of_place(display, keycode);
    return place >= 'A' && place <= 'Z' ? 0 : place;
}

void forget_keyboard_layout() {
    Keyboard& known = keyboard();
    std::lock_guard<std::mutex> lock(known.mutex);
    forget(known);
}

}  // namespace x11
