#pragma once

// Shared libraries loaded at run time, for a dependency that only some settings need.

// Loads the library of that name (as the system's loader finds it) for the rest of the process.
// Null when it cannot be loaded, with *why (when given) pointing at the system's reason, valid until
// the next call of this layer.
void* SysLibraryLoad(const char* name, const char** why);

// The address of the named function in a loaded library, or null with *why set as above.
void* SysLibrarySymbol(void* library, const char* name, const char** why);
