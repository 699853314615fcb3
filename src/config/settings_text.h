#pragma once

// Small readers of setting values shared by the settings loader, the registry and the dialogue.

#include <cstdint>

// True when text begins with prefix (case matters); false for a null text.
bool SettingBeginsWith(const char* text, const char* prefix);

// Lenient decimal: optional leading white space and sign, then the leading digits; 0 when there are
// none or text is null. Values beyond 32 bits are cut to the nearest representable one.
int32_t SettingDecimal(const char* text);
