#pragma once
// Text that came from outside (a server's reply, a file another process may write, a core's log)
// made safe to show on a terminal: no byte of it can move the cursor, clear the screen, retitle the
// window or start a control sequence there.
#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence at the start of text (1 for a byte below 0x80), 0 when it
// starts with no valid sequence (a stray byte, an overlong form, a surrogate, a point beyond
// U+10FFFF) and for empty text.
size_t v3Utf8SequenceLength(std::string_view text);

// text with every control shown as a visible escape: bytes below 0x20 and 0x7F as \xNN, the C1
// controls as \u0080 to \u009f when UTF-8 encoded and as \x80 to \x9f as stray bytes. Everything
// else stays as it is, other bytes outside valid UTF-8 too. With keepLayout, tab and line feed are
// kept, for text whose lines and columns are meant to show.
std::string v3VisibleText(std::string_view text, bool keepLayout = false);
