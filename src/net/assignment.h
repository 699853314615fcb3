#pragma once

// The assignment server: the user ID, and before each work fetch the work server to use, where the
// unit's core lives and a line of news. Primary server first, the secondary only when it fails.

#include <cstdint>

inline constexpr uint32_t kAssignmentRequestSize = 432;
inline constexpr uint32_t kAssignmentReplySize = 260;
inline constexpr uint32_t kUserIdReplySize = 8;
inline constexpr uint32_t kPacketAssignment = 10;
inline constexpr uint32_t kPacketUserId = 11;
// Fields of the assignment reply.
inline constexpr uint32_t kCoreLocationOffset = 4;
inline constexpr uint32_t kCoreLocationField = 127;  // text, NUL-padded, not always terminated
inline constexpr uint32_t kCoreFlagsOffset = 131;
inline constexpr uint32_t kNewsOffset = 132;
inline constexpr uint32_t kNewsField = 128;

// The assignment reply, read field by field; both texts always terminated within their fields.
struct Assignment {
  uint32_t workServerAddress;  // host order, first octet most significant; 0 is not rejected here
  char coreLocation[kCoreLocationField + 1];
  uint8_t coreFlags;
  char news[kNewsField];  // at most 127 characters
};

// One user-ID exchange (primary, then secondary); 0 with *id set, or -1.
int RequestUserID(uint64_t* id);

// RequestUserID with up to 10 retries on the shared back-off timer (5 s first, doubling, with jitter).
// On success writes the ID as upper-case hexadecimal into text (kUserIdTextSize bytes of
// config/client_settings.h); 0 or -1. Matches the settings loader's UserIdSource.
int ObtainUserID(char* text);

// Builds the 432-byte request of type 10 or 11 into packet (zero-filled here).
void BuildAssignmentRequest(uint32_t type, float performanceFraction, uint8_t* packet);

// Reads a 260-byte assignment reply into out.
void ParseAssignmentReply(const uint8_t* reply, Assignment* out);

// One assignment exchange with the queue's performance fraction; 0 with *out filled, or -1.
int RequestAssignment(Assignment* out, float performanceFraction);
