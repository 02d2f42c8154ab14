#pragma once
#include <optional>
#include <string>

namespace ostrel {

// A store or settings operation that failed: the text of its diagnostic
// line. Empty when the operation succeeded.
using Failure = std::optional<std::string>;

// Writes one diagnostic line to standard output, the only place the program
// reports a failure, and flushes it at once.
void report(const std::string& line);

}  // namespace ostrel
