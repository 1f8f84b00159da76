// The numbers in one received line of text, for the live plot and anything else that reads
// readings off the instrument's lines.
//
// How it works: one pass over the bytes. Spaces, tabs, commas, semicolons, CR and LF separate
// tokens; every other byte belongs to a token. A token counts only when all of it reads as one
// number: an optional sign, digits with an optional point (".5" and "5." too), an optional
// exponent ("1.5e-3"). Leading zeros are fine ("004.6" is 4.6). Everything else is a word and is
// passed over: times ("00:00:00"), dates, hex, a unit glued to its value ("21.4C"), "nan",
// "inf", and any token with a byte outside ASCII. A value a double cannot hold ("1e999") is not
// a number either, so nothing infinite ever reaches a chart.
//
// "NAME=VALUE" counts as VALUE when NAME is 1 to kMaxNameBytes printable ASCII characters and
// VALUE is a number: "T=21.4 RH=55" gives 21.4 and 55, named T and RH, which a caller may offer
// as column names. "T = 21.4" is three tokens, of which only 21.4 is a number.
//
// The scan stops at the first number past kMaxLineNumbers and says so, so a line of a million
// numbers costs no more than one of 65; the work is linear in the bytes looked at.
//
// Relies on: the standard library only. Names point into the caller's line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ventaro {

inline constexpr size_t kMaxLineNumbers = 64;
inline constexpr size_t kMaxNameBytes = 32;

struct LineNumbers {
    std::vector<double> values;           // at most kMaxLineNumbers
    std::vector<std::string_view> names;  // one per value; empty when the token had none
    bool tooMany = false;                 // values holds only the first kMaxLineNumbers

    void clear();
};

// Fills `out`, reusing its storage: a caller reading line after line allocates nothing.
void findLineNumbers(std::string_view line, LineNumbers& out);
LineNumbers findLineNumbers(std::string_view line);

}  // namespace ventaro
