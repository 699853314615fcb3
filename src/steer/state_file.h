#pragma once

// The steering state file that a running client keeps in its directory, so that readers learn
// whether it computes, is paused and why, or is finishing, without ever talking to it. The client
// replaces the whole file by rename at every change and removes it at an orderly shutdown; a file
// left by a client that was killed names a process that no longer holds the directory lock.
//
// Layout (docs/qwk3-state.md): the first line is kStateFileHeader; every further line is
// "key=value". Keys are lowercase letters, digits, '_' and '.', the part before the first '.'
// naming the piece of the client that owns the key; values are printable text without a line break.
// Each key appears once. Readers ignore keys they do not know, so a piece adds keys without a new
// header; the header's number grows only when a key changes its meaning.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The file, in the client's directory.
inline constexpr const char* kStateFileName = "qwk3.state";
// Its first line.
inline constexpr const char* kStateFileHeader = "qwk3-state 1";
// A reader looks at no more than this: a few dozen keys of short values fit many times over.
inline constexpr size_t kStateFileMaxBytes = 16384;
// Longest key; keys are short words.
inline constexpr size_t kStateKeyMaxBytes = 64;
// Longest value; a list of samples or a policy's text fits.
inline constexpr size_t kStateValueMaxBytes = 1024;

// Keys every file leads with: the writing client's process id and the time of the write (Unix
// seconds, UTC).
inline constexpr const char* kStateKeyPid = "pid";
inline constexpr const char* kStateKeyUpdated = "updated";

using StateEntries = std::vector<std::pair<std::string, std::string>>;

// Whether key and value may stand in the file as they are.
bool StateKeyValid(std::string_view key);
bool StateValueValid(std::string_view value);

// The file's text for the entries in their order; entries that StateKeyValid or StateValueValid
// refuse are left out.
std::string EncodeStateFile(const StateEntries& entries);

// Reads the file's text into entries. false (and *why in plain words) when the header is not
// kStateFileHeader, the text is longer than kStateFileMaxBytes or a line is not a valid entry; entries
// then holds what was read before the fault.
bool DecodeStateFile(std::string_view text, StateEntries* entries, std::string* why);

// The value of key among entries, or nullptr.
const std::string* StateFind(const StateEntries& entries, std::string_view key);
