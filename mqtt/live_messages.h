// The messages of a live line: the line itself on <prefix>/<station>/line,
// its numbers on <prefix>/<station>/values.
//
// Whatever the line holds, both stay bounded and well-formed: the line as
// UTF-8 (read as the instrument's code page when it is not UTF-8), control
// characters (an escape sequence's ESC among them) written out as \x1b and
// the like, and at most kMaxLiveLineBytes of it, cut at a character and
// ended with "..." when longer. The numbers are those the live plot takes
// (viewer/line_numbers.h): at most kMaxLineNumbers of them, finite, so the
// values message is small and always valid JSON.
#pragma once

#include "viewer/line_numbers.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ventaro::mqtt {

inline constexpr size_t kMaxLiveLineBytes = 4096;

std::string liveLineMessage(std::string_view line);

// {"time":"2026-12-12T14:15:00.123Z","values":[21.4,55]}
std::string liveValuesMessage(std::string_view utcTime, const LineNumbers& numbers);

// Now, in UTC with milliseconds, as the values message has it.
std::string liveUtcNow();

}  // namespace ventaro::mqtt
