#pragma once

// The three outputs of qwk-status: a short summary for people, one JSON document (its layout is
// described in docs/qwk-status-json.md and docs/qwk-status.schema.json) and the Prometheus text
// format for node_exporter's textfile collector.

#include <string>
#include <string_view>
#include <vector>

#include "tools/status/directory_status.h"

// No line of the summary but the directory's own name is longer than this many bytes: a log line
// without line ends or a long list of damaged files is cut, and the cut is marked.
inline constexpr size_t kHumanLineLimit = 240;

std::string FormatHuman(const std::vector<DirectoryStatus>& directories);
std::string FormatJson(const std::vector<DirectoryStatus>& directories, v3Time generated);
std::string FormatPrometheus(const std::vector<DirectoryStatus>& directories);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD, so that names read
// from damaged files still make well-formed output.
std::string ValidUtf8(std::string_view text);

// The text as valid UTF-8 that can be turned back into the same bytes, so that two different texts
// never look alike: a backslash is doubled and each byte that is not part of valid UTF-8 becomes
// a backslash, an x and two lower-case hexadecimal digits.
std::string ReversibleUtf8(std::string_view text);
