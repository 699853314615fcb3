#pragma once

// The SHA-1 block transforms. Each digests n consecutive 64-byte blocks into the five chaining words
// (DigestTransform). The portable one runs everywhere; on x86-64 processors with the SHA extensions
// a second one uses them. The SHA-1 method picks one at its first use: the instructions where the
// processor has them, unless the environment variable QWK_PORTABLE_DIGESTS is set to anything but
// "" or "0", which keeps every digest on the portable transform (so that its tests can run on any
// machine).

#include <cstdint>

#include "core/hash_context.h"

void Sha1TransformPortable(uint32_t* words, const uint8_t* blocks, uint64_t n);

// True when Sha1TransformInstructions may be called on this processor.
bool Sha1InstructionsAvailable();

// Only where Sha1InstructionsAvailable() is true.
void Sha1TransformInstructions(uint32_t* words, const uint8_t* blocks, uint64_t n);

// Whether the SHA-1 method uses Sha1TransformInstructions in this process (else the portable one).
bool Sha1InstructionsChosen();
