/*
 * Builds the instrument's deterministic texts from a TextRng: a numbered program and its listing,
 * both with values drawn from the seed, single data lines and a stream of data lines cut to an
 * exact length. The same seed always gives the same bytes, since the draws come in a fixed order.
 */
#include "sim/texts.h"

#include <cstdio>

namespace brenvix {

namespace {

void append(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Three ints are always passed; snprintf ignores those the format does not use, and output is cut
// at 127 characters.
std::string format(const char* fmt, int a, int b = 0, int c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

std::vector<uint8_t> defaultProgram(uint32_t seed) {
    TextRng rng(seed);
    // Draws in this order: interval 10 to 59, channels 2 to 5, limit 20 to 34.
    const int interval = 10 + static_cast<int>(rng.below(50));
    const int channels = 2 + static_cast<int>(rng.below(4));
    const int limit = 20 + static_cast<int>(rng.below(15));
    std::vector<uint8_t> out;
    append(out, "10 REM BRENVIX USER PROGRAM\r\n");
    append(out, format("20 INTERVAL %d\r\n", interval));
    append(out, format("30 FOR C = 1 TO %d\r\n", channels));
    append(out, "40 SAMPLE C\r\n");
    append(out, "50 STORE C\r\n");
    append(out, "60 NEXT C\r\n");
    append(out, format("70 IF T1 > %d THEN ALARM 1\r\n", limit));
    append(out, "80 GOTO 20\r\n");
    return out;
}

std::vector<uint8_t> defaultAsciiProgram(uint32_t seed) {
    // The seed is XORed so the listing's draws follow a different sequence from defaultProgram's
    // for the same seed.
    TextRng rng(seed ^ 0xA5A5A5A5u);
    const int interval = 10 + static_cast<int>(rng.below(50));
    const int limit = 20 + static_cast<int>(rng.below(15));
    std::vector<uint8_t> out;
    append(out, "BRENVIX USER PROGRAM LISTING\r\n");
    append(out, format("STEP 1  SAMPLE EVERY %d S\r\n", interval));
    append(out, "STEP 2  CHANNEL 1 TEMPERATURE IN ");
    out.push_back(0xDF);  // the instrument's degree sign
    append(out, "C\r\n");
    append(out, format("STEP 3  ALARM ABOVE %d", limit));
    out.push_back(0xDF);
    append(out, "C\r\n");
    append(out, "STEP 4  STORE HOURLY MEANS\r\n");
    append(out, "END OF LISTING\r\n");
    return out;
}

std::string dataLine(uint32_t sequence, TextRng& rng) {
    const int temp = static_cast<int>(rng.below(6000)) - 1000;  // -10.00 to 49.99
    const int rh = static_cast<int>(rng.below(1001));           // 0.0 to 100.0
    // Lines are five seconds apart, so sequence 13 gives 00:01:05; hours wrap at 24 and the
    // sequence number is shown modulo 100000 to keep five digits.
    const uint32_t secs = sequence * 5;
    char buf[96];
    // Every line is 34 bytes: temperature 2137 prints as +21.37, -1000 as -10.00, humidity 552 as
    // 055.2.
    std::snprintf(buf, sizeof buf, "DATA %05u %+06.2f %05.1f %02u:%02u:%02u\r\n", sequence % 100000,
                  temp / 100.0, rh / 10.0, (secs / 3600) % 24, (secs / 60) % 60, secs % 60);
    return buf;
}

std::vector<uint8_t> streamText(size_t n, uint32_t seed) {
    TextRng rng(seed);
    std::vector<uint8_t> out;
    // The last line overshoots n by at most 33 bytes, so n + 64 avoids a reallocation.
    out.reserve(n + 64);
    uint32_t seq = 0;
    while (out.size() < n) {
        append(out, dataLine(seq++, rng));
    }
    // Cuts the last line to give exactly n bytes.
    out.resize(n);
    return out;
}

}  // namespace brenvix
