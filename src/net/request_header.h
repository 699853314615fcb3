#pragma once

// The 512-byte request header the work server receives for work requests (type 100) and result uploads
// (type 300). Every integer is big-endian on the wire.

#include <cstdint>

inline constexpr uint32_t kRequestHeaderSize = 512;
inline constexpr uint32_t kPacketWorkRequest = 100;
inline constexpr uint32_t kPacketResults = 300;
// The client version as the servers' packets carry it.
inline constexpr uint32_t kClientVersionNumber = 325;
inline constexpr const char* kClientVersionText = "3.25";

// Offsets of the header fields the callers fill before building.
inline constexpr uint32_t kHeaderWordOffset = 4;             // request kind (100) or core type (300)
inline constexpr uint32_t kHeaderFinishedCountOffset = 324;  // finished units held (100)

// Fills the header (a 512-byte buffer the caller zero-filled and in which it stored, in host order,
// its word at offset 4 and, for type 100, the finished count at offset 324; both are converted in
// place). value goes to offset 12 for type 300. serverAddress is the IPv4 address the packet goes to
// (host order). The user name, team, user ID and machine ID come from the settings, the benchmark
// figure, processor and system codes from the machine facts. -1 for a null header or a type other
// than 100 and 300 (nothing is written then), else 0.
int BuildRequestHeader(uint32_t type, uint32_t value, uint32_t serverAddress, uint8_t* header);

// A settings text for a fixed packet field of fieldSize bytes: copied with its terminator when it is
// shorter than the field, else the field gets fallback. Missing text counts as absent (fallback too).
void PutTextField(uint8_t* field, uint32_t fieldSize, const char* text, const char* fallback);
