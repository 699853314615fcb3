#pragma once

// The path of a request as it goes on the wire, the same for both transports.

#include <string>

// True when text holds a byte below 0x20 (a control character, CR and LF among them): such a text
// could end the request line or add header lines of its own, so no request carries it.
bool HoldsControlByte(const char* text);

// The path with every blank, 0x7F and byte of 0x80 and above percent-encoded (two upper-case
// hexadecimal digits); "%" and every other character are kept, so a path that is already encoded
// passes unchanged. The caller refuses paths with control bytes first.
std::string EncodeRequestPath(const char* path);
