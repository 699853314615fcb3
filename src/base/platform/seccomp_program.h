#pragma once
// The system-call filter of a confined core: a deny list written as a table and compiled into a
// classic BPF program for seccomp. Built in the parent before fork; the child only installs it.
#include <linux/filter.h>

#include <cstdint>
#include <vector>

// What the filter does with a call that a rule matches.
enum class SeccompAction : uint8_t {
  kRefuse,       // fails with EPERM
  kUnsupported,  // fails with ENOSYS, so that the C library falls back to an older call
};

// How a rule looks at the call's arguments (the low 32 bits of one argument).
enum class SeccompTest : uint8_t {
  kAlways,  // every call of that number
  kAnyBit,  // when the argument has any bit of value set
  kEquals,  // when the argument equals value
};

struct SeccompRule {
  const char* name;  // the call's name, for tests and messages
  uint32_t number;   // the call's number on this architecture
  SeccompAction action;
  SeccompTest test;
  uint8_t argument;  // which argument kAnyBit and kEquals look at (0 to 5)
  uint32_t value;
};

// The rules, in the order the program checks them. Empty where the architecture is not supported.
const std::vector<SeccompRule>& SeccompRules();

// The highest call number the filter knows; every number above it fails with ENOSYS, so that a call
// newer than the table (which might set a mode or flag the table would refuse) is never let through.
uint32_t SeccompHighestKnownCall();

// The program: a call of another architecture kills the process, a number above the highest known
// fails with ENOSYS, a call a rule matches gets the rule's action, everything else is allowed.
// Empty where the architecture is not supported.
std::vector<sock_filter> BuildSeccompProgram();
