/*
 * Splits a received line into separator-delimited tokens and keeps those that read as a number or
 * as NAME=number. findLineNumbers walks the line once, readToken splits off a name at the first
 * '=', and readNumber checks the token against the number grammar by hand before std::from_chars
 * converts it, so from_chars never decides what counts as a number.
 */
#include "viewer/line_numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ventaro {

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t skipDigits(std::string_view text, size_t i) {
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    return i;
}

// The whole of `text` as a number, or false.
bool readNumber(std::string_view text, double& value) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const size_t mantissa = i;
    i = skipDigits(text, i);
    // digits counts both sides of the point, so ".5" and "5." pass while "+", "." and "-.e3"
    // return false.
    size_t digits = i - mantissa;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        i = skipDigits(text, i);
        digits += i - fraction;
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const size_t exponent = i;
        i = skipDigits(text, i);
        // An exponent marker needs at least one digit: "1e" and "2E-" fail.
        if (i == exponent) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    // from_chars takes no '+', and the grammar above already settled the rest.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && std::isfinite(value);
}

bool isName(std::string_view text) {
    if (text.empty() || text.size() > kMaxNameBytes) {
        return false;
    }
    for (char c : text) {
        // Where char is signed, bytes above 0x7F are negative and fail the '!' test too.
        if (c < '!' || c > '~') {
            return false;
        }
    }
    return true;
}

// A token's number and its name, when it is one.
bool readToken(std::string_view token, double& value, std::string_view& name) {
    // Only the first '=' splits: "a=b=1" gives name a and value "b=1", which fails, and "=5" fails
    // on its empty name.
    const size_t equals = token.find('=');
    name = {};
    if (equals == std::string_view::npos) {
        return readNumber(token, value);
    }
    name = token.substr(0, equals);
    return isName(name) && readNumber(token.substr(equals + 1), value);
}

}  // namespace

void LineNumbers::clear() {
    values.clear();
    names.clear();
    tooMany = false;
}

void findLineNumbers(std::string_view line, LineNumbers& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) {
            ++i;
        }
        double value = 0;
        std::string_view name;
        // i == start happens only when separators ran to the end of the line; continue then ends
        // the loop.
        if (i == start || !readToken(line.substr(start, i - start), value, name)) {
            continue;
        }
        // Checked before the push, so the 65th number sets tooMany while values keeps 64. A line
        // with exactly 64 numbers followed only by words does not set it.
        if (out.values.size() == kMaxLineNumbers) {
            out.tooMany = true;
            return;
        }
        out.values.push_back(value);
        out.names.push_back(name);
    }
}

LineNumbers findLineNumbers(std::string_view line) {
    LineNumbers out;
    findLineNumbers(line, out);
    return out;
}

}  // namespace ventaro
