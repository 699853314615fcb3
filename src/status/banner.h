#pragma once

// The banner at the top of every run's log.

#include <cstdint>

// The words of the banner's version line before the version, which readers of the log look for.
inline constexpr const char* kBannerVersionWords = "Quillwork Client Version ";

// Editions the banner can name, one per client subtype 1 to kEditionCount.
inline constexpr uint32_t kEditionCount = 8;

// The edition name of a client subtype (a short text with one blank at each end), or null for a
// subtype outside 1 to kEditionCount.
const char* EditionName(uint32_t clientSubtype);

// Writes the banner to the log in eleven raw writes: a 79-column rule with the edition name of
// clientSubtype over it from its second column (a plain rule for an unknown subtype), a second rule,
// the version line, the banner web address, the help address and two closing rules.
void WriteBanner(uint32_t clientSubtype);
