/*
 * Builds records sets and turns them into 128-byte payloads for the records transfer.
 * recordPayloads emits a header block, a layout block and four label blocks, then one block for
 * each 32 float values. parseRecordsText reads a line-based "key: value" text into a RecordsSet,
 * and loadRecordsFile feeds it a file's contents. The demo sets come from synthetic curves in
 * demoRecordValues, which can also continue from any later record number.
 */
#include "sim/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace brenvix {

namespace {

// Low byte first, and negative values in two's complement: -2 goes out as FE FF.
void putLe16(Payload& p, size_t at, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[at] = static_cast<uint8_t>(u & 0xFF);
    p[at + 1] = static_cast<uint8_t>(u >> 8);
}

// Callers pass zeroed payloads, so the bytes after a shorter text stay NUL; a longer text is cut
// at room.
void putText(Payload& p, size_t at, size_t room, const std::string& text) {
    // Exactly `room` characters leave no NUL: the receiver takes all of them as the text.
    const size_t n = std::min(room, text.size());
    std::memcpy(p.data() + at, text.data(), n);
}

// Labels lie one after another, each taking its field's width; a field of width 0 (or a
// nonsense negative one) takes nothing. A label that would run past the block is cut off at
// the block's end, so a bad layout still gives a 128-byte payload.
Payload labelBlock(const RecordsSet& r, const std::array<std::string, 25>& labels, int first,
                   int last) {
    // pos moves by the full width even when room was clipped, so the next field stops at the size
    // check. With widths 5,8,7,7,5 the labels start at 0, 5, 13, 20 and 27.
    Payload p{};
    size_t pos = 0;
    for (int i = first; i <= last; ++i) {
        const int w = r.widths[static_cast<size_t>(i)];
        if (w <= 0) {
            continue;
        }
        if (pos >= p.size()) {
            break;
        }
        const size_t room = std::min(static_cast<size_t>(w), p.size() - pos);
        putText(p, pos, room, labels[static_cast<size_t>(i)]);
        pos += static_cast<size_t>(w);
    }
    return p;
}

// Smooth daily-looking curves; quarter steps keep the floats exact in print.
float demoValue(int record, int field) {
    // field % 5 picks the curve, so fields 5 to 7 of the large set repeat curves 0 to 2. Record
    // 10, field 1: sin(2.6) is about 0.5155, times 80 is 41.24, lround gives 41, and 41/4 + 15 =
    // 25.25.
    switch (field % 5) {
        case 0:
            return static_cast<float>(record % 24);
        case 1:
            return static_cast<float>(std::lround(80.0 * std::sin(record * 0.26))) / 4.0f + 15.0f;
        case 2:
            return static_cast<float>((record * 7) % 400) / 4.0f;
        case 3:
            return static_cast<float>((record * 13 + field) % 60) / 4.0f;
        default:
            return static_cast<float>((record * 37 + field * 11) % 360);
    }
}

// One field's print layout and its two label lines, as in makeDemo.
struct DemoField {
    int16_t width, precision;
    const char* label1;
    const char* label2;
};

// totalValues is count × records, 1500 for the small demo and 9600 for the large one, both within
// int16; the values start at record 0.
RecordsSet makeDemo(const char* title1, const char* title2, const DemoField* fields, int count,
                    int records) {
    RecordsSet r;
    r.title1 = title1;
    r.title2 = title2;
    r.fieldsPerRecord = static_cast<int16_t>(count);
    r.totalValues = static_cast<int16_t>(count * records);
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<size_t>(i);
        r.widths[k] = fields[i].width;
        r.precisions[k] = fields[i].precision;
        r.labels1[k] = fields[i].label1;
        r.labels2[k] = fields[i].label2;
    }
    r.values = demoRecordValues(count, 0, records);
    return r;
}

// Also strips CR, so files with CRLF line ends parse the same; an all-blank line gives "".
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A double-quoted string (no escapes: a label never needs a quote) or one bare word.
bool nextToken(const std::string& s, size_t* pos, std::string* token, bool* quoted) {
    // The quoted token may be empty, and *pos ends just past the closing quote; an unclosed quote
    // returns false and leaves *pos unchanged.
    size_t i = *pos;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    if (i >= s.size()) {
        return false;
    }
    if (s[i] == '"') {
        const auto close = s.find('"', i + 1);
        if (close == std::string::npos) {
            return false;
        }
        *token = s.substr(i + 1, close - i - 1);
        *quoted = true;
        *pos = close + 1;
        return true;
    }
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') {
        ++j;
    }
    *token = s.substr(i, j - i);
    *quoted = false;
    *pos = j;
    return true;
}

// A '#' that begins a word outside double quotes starts a comment to the end of the line.
std::string stripComment(const std::string& s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else if (s[i] == '#' && !quoted && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
            return s.substr(0, i);
        }
    }
    return s;
}

// The whole string must be the number: stol throws on empty or non-numeric text, and the catch
// turns that into false.
bool parseInt16(const std::string& s, int16_t* out) {
    try {
        size_t used = 0;
        const long v = std::stol(s, &used, 10);
        if (used != s.size() || v < -32768 || v > 32767) {
            return false;
        }
        *out = static_cast<int16_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

// "nan" is handled before stof; values stof accepts, such as "inf", pass through it.
bool parseFloat(const std::string& s, float* out) {
    if (s == "nan") {
        *out = std::nanf("");
        return true;
    }
    try {
        size_t used = 0;
        const float v = std::stof(s, &used);
        if (used != s.size()) {
            return false;
        }
        *out = v;
        return true;
    } catch (const std::out_of_range&) {
        // "1e40" and the like: the caller meant an infinity, which is what a float holds.
        *out = s[0] == '-' ? -INFINITY : INFINITY;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Values are stored record by record, with each record's fields together. firstRecord lets added
// records continue the curves, and a count of zero or less gives an empty vector.
std::vector<float> demoRecordValues(int fields, int firstRecord, int count) {
    std::vector<float> values;
    values.reserve(static_cast<size_t>(std::max(0, fields * count)));
    for (int rec = firstRecord; rec < firstRecord + count; ++rec) {
        for (int f = 0; f < fields; ++f) {
            values.push_back(demoValue(rec, f));
        }
    }
    return values;
}

RecordsSet demoRecords() {
    static const DemoField kFields[] = {
        {5, 0, " HOUR", "   HH"},     {8, 2, "    TEMP", "   DEG C"}, {7, 1, "     RH", "    PCT"},
        {7, 2, "   WIND", "    M/S"}, {5, 0, "  DIR", "  DEG"},
    };
    // Five fields over 300 records: 1500 values.
    return makeDemo("BRENVIX SITE 12", "HOURLY MEANS", kFields, 5, 300);
}

RecordsSet largeDemoRecords() {
    static const DemoField kFields[] = {
        {5, 0, " HOUR", "   HH"},     {8, 2, "   TEMP1", "   DEG C"},
        {7, 1, "     RH", "    PCT"}, {7, 2, "   WIND", "    M/S"},
        {5, 0, "  DIR", "  DEG"},     {8, 2, "   TEMP2", "   DEG C"},
        {7, 1, "  PRESS", "    HPA"}, {7, 2, "   RAIN", "     MM"},
    };
    return makeDemo("BRENVIX SITE 40", "LONG TERM LOG", kFields, 8, 1200);
}

// Fixed block order: header, layout, labels1 for fields 0–12, labels1 for 13–24, then the same two
// for labels2, then the values. The header holds title1 at 0, title2 at 32, the total at 64 and
// the fields count at 66; the layout holds widths at 0–49 and precisions at 50–99.
std::vector<Payload> recordPayloads(const RecordsSet& r) {
    std::vector<Payload> out;
    Payload header{};
    putText(header, 0, 32, r.title1);
    putText(header, 32, 32, r.title2);
    putLe16(header, 64, r.totalValues);
    putLe16(header, 66, r.fieldsPerRecord);
    out.push_back(header);

    Payload layout{};
    for (size_t i = 0; i < 25; ++i) {
        putLe16(layout, 2 * i, r.widths[i]);
        putLe16(layout, 50 + 2 * i, r.precisions[i]);
    }
    out.push_back(layout);

    out.push_back(labelBlock(r, r.labels1, 0, 12));
    out.push_back(labelBlock(r, r.labels1, 13, 24));
    out.push_back(labelBlock(r, r.labels2, 0, 12));
    out.push_back(labelBlock(r, r.labels2, 13, 24));

    // Each float's bit pattern goes low byte first whatever the host's byte order, and the last
    // block is zero-padded. 1500 values give 46 full blocks and one with 28 values, so 53 blocks
    // in all.
    for (size_t first = 0; first < r.values.size(); first += 32) {
        Payload p{};
        for (size_t k = 0; k < 32 && first + k < r.values.size(); ++k) {
            uint32_t bits = 0;
            const float v = r.values[first + k];
            std::memcpy(&bits, &v, sizeof bits);
            for (size_t b = 0; b < 4; ++b) {
                p[4 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
        }
        out.push_back(p);
    }
    return out;
}

// Builds into a local and assigns *out only on success, so a failed parse leaves *out untouched.
// Repeated title, fields or total lines overwrite, values lines append, and field lines fill the
// slots in order.
bool parseRecordsText(const std::string& text, RecordsSet* out, std::string* error) {
    RecordsSet r;
    bool haveFields = false, haveTotal = false;
    int fieldLines = 0;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
        }
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string t = trim(stripComment(line));
        if (t.empty()) {
            continue;
        }
        // Split at the first colon, so a title may itself contain colons.
        const auto colon = t.find(':');
        if (colon == std::string::npos) {
            return fail("expected 'key: value'");
        }
        const std::string key = trim(t.substr(0, colon));
        const std::string rest = t.substr(colon + 1);
        size_t pos = 0;
        std::string tok;
        bool quoted = false;
        if (key == "title1" || key == "title2") {
            std::string value = trim(rest);
            // A quoted title takes only the text between the first pair of quotes and ignores
            // anything after it; an unquoted title keeps the whole trimmed rest, inner spaces
            // included.
            if (!value.empty() && value[0] == '"') {
                if (!nextToken(rest, &pos, &tok, &quoted)) {
                    return fail("unterminated quote");
                }
                value = tok;
            }
            (key == "title1" ? r.title1 : r.title2) = value;
        } else if (key == "fields" || key == "total") {
            int16_t v = 0;
            if (!parseInt16(trim(rest), &v)) {
                return fail("expected a number from -32768 to 32767");
            }
            if (key == "fields") {
                r.fieldsPerRecord = v;
                haveFields = true;
            } else {
                r.totalValues = v;
                haveTotal = true;
            }
        } else if (key == "field") {
            // At most 25 field lines, one for each of the 25 width, precision and label slots.
            if (fieldLines >= 25) {
                return fail("more than 25 field lines");
            }
            const auto k = static_cast<size_t>(fieldLines);
            std::string parts[4];
            // Width and precision are required; missing labels become empty strings, and tokens
            // after the fourth are ignored.
            for (int i = 0; i < 4; ++i) {
                if (!nextToken(rest, &pos, &parts[i], &quoted)) {
                    if (i < 2) {
                        return fail("expected: field: WIDTH PRECISION \"LABEL1\" \"LABEL2\"");
                    }
                    parts[i].clear();
                }
            }
            if (!parseInt16(parts[0], &r.widths[k]) || !parseInt16(parts[1], &r.precisions[k])) {
                return fail("width and precision must be numbers");
            }
            r.labels1[k] = parts[2];
            r.labels2[k] = parts[3];
            ++fieldLines;
        } else if (key == "values") {
            // Every token on the line is a value, quoted or bare, so one line may carry any number
            // of them.
            while (nextToken(rest, &pos, &tok, &quoted)) {
                float v = 0;
                if (!parseFloat(tok, &v)) {
                    return fail("not a number: " + tok);
                }
                r.values.push_back(v);
            }
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    // Three field lines with no fields key give a fieldsPerRecord of 3.
    if (!haveFields) {
        r.fieldsPerRecord = static_cast<int16_t>(fieldLines);
    }
    if (!haveTotal) {
        // totalValues is 16-bit, so more than 32767 values need an explicit total; an explicit
        // total is kept even when it differs from the number of values.
        if (r.values.size() > 32767) {
            return fail("more than 32767 values: give 'total' explicitly");
        }
        r.totalValues = static_cast<int16_t>(r.values.size());
    }
    *out = std::move(r);
    return true;
}

bool loadRecordsFile(const std::string& path, RecordsSet* out, std::string* error) {
    // Reads the file as raw bytes and leaves all checking to parseRecordsText; an open failure
    // reports "cannot open" followed by the path.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error != nullptr) {
            *error = "cannot open " + path;
        }
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return parseRecordsText(ss.str(), out, error);
}

}  // namespace brenvix
