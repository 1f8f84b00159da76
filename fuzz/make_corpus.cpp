// Writes the seed corpus of fuzz_records: whole downloads of the simulator's records, clean and
// rough, in the read script the fuzz target takes. Usage: fuzz_records_corpus OUT_DIR
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/read_script.h"
#include "sim/records.h"

namespace {

using fuzz_script::controlByte;
using Script = std::vector<uint8_t>;

// Writes one script entry: the control byte, then the payload. For a built block the script reader
// takes the next 128 bytes as its payload, so the entries after it line up only when p holds that
// many.
void addBlock(Script& s, const brenvix::Payload& p,
              uint8_t control = controlByte(fuzz_script::kBuilt)) {
    s.push_back(control);
    s.insert(s.end(), p.begin(), p.end());
}

Script clean(const brenvix::RecordsSet& set, size_t blocks = SIZE_MAX) {
    // The default of SIZE_MAX takes every payload; a smaller count gives a download stopped early
    // but still ended with EOT.
    Script s;
    const auto payloads = brenvix::recordPayloads(set);
    for (size_t i = 0; i < payloads.size() && i < blocks; ++i) {
        addBlock(s, payloads[i]);
    }
    s.push_back(controlByte(fuzz_script::kEot));
    return s;
}

// Lost ACKs, damaged and cut blocks and line noise along the way; every block still gets through.
Script rough(const brenvix::RecordsSet& set) {
    using namespace fuzz_script;
    Script s;
    const auto payloads = brenvix::recordPayloads(set);
    for (size_t i = 0; i < payloads.size(); ++i) {
        // For i = 3, 10, 17, … a copy with a spoiled checksum comes before the good block.
        if (i % 7 == 3) {
            addBlock(s, payloads[i], controlByte(kBuilt, kExpected, kSpoilSum));
        }
        if (i % 11 == 5) {
            // The byte 70 after the cut block's payload is its length, 70 % 132 = 70 bytes; then a
            // raw read of length 3 delivers the noise.
            addBlock(s, payloads[i], controlByte(kBuilt, kExpected, kCut));
            s.push_back(70);
            s.insert(s.end(), {controlByte(kRaw), 3, 'N', 'O', 'W'});
        }
        addBlock(s, payloads[i]);
        if (i % 5 == 2) {
            s.push_back(controlByte(kEmpty));
            // After an empty read the same payload comes again numbered as the last block
            // accepted.
            addBlock(s, payloads[i], controlByte(kBuilt, kRepeat));
        }
    }
    s.push_back(controlByte(kEot));
    return s;
}

brenvix::RecordsSet siteExample() {
    brenvix::RecordsSet r;
    r.title1 = "SITE 12";
    r.title2 = "HOURLY MEANS";
    // Six values at three fields each make two records.
    r.totalValues = 6;
    r.fieldsPerRecord = 3;
    r.widths[0] = 7, r.widths[1] = 6, r.widths[2] = 4;
    r.precisions[0] = 2, r.precisions[1] = 1, r.precisions[2] = 0;
    r.labels1[0] = "   TEMP", r.labels1[1] = "    RH", r.labels1[2] = "  WD";
    r.labels2[0] = "  DEG C", r.labels2[1] = "   PCT", r.labels2[2] = " DEG";
    r.values = {21.456f, 55.04f, 270.0f, -3.5f, 100.0f, 12345.0f};
    return r;
}

// A layout no instrument should send: too many fields, widths out of range, odd values.
brenvix::RecordsSet badLayout() {
    brenvix::RecordsSet r;
    r.title1 = std::string(32, 'T');
    r.title2 = "LIMITS";
    r.totalValues = 200;
    r.fieldsPerRecord = 30;
    for (size_t i = 0; i < r.widths.size(); ++i) {
        // Widths cycle 40, -3, 12 and precisions alternate 32767 and -1, so each field has an
        // out-of-range width or precision.
        r.widths[i] = static_cast<int16_t>(i % 3 == 0 ? 40 : (i % 3 == 1 ? -3 : 12));
        r.precisions[i] = static_cast<int16_t>(i % 2 == 0 ? 32767 : -1);
        r.labels1[i] = std::string(11, char('A' + i));
        r.labels2[i] = "X";
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 200; ++i) {
        // Values cycle NaN, -infinity and i × 1e30, e.g. 2e30 for i = 2.
        r.values.push_back(i % 4 == 0 ? std::nanf("") : (i % 4 == 1 ? -inf : float(i) * 1e30f));
    }
    return r;
}

bool write(const std::string& dir, const std::string& name, const Script& s) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
    // False when the file could not be opened or written.
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Script giveUp = clean(brenvix::demoRecords(), 8);
    // Drops the trailing EOT, so this download ends with ten empty reads and no EOT.
    giveUp.pop_back();
    giveUp.insert(giveUp.end(), 10, controlByte(fuzz_script::kEmpty));
    // && stops at the first failed write, so the files after it are not written.
    const bool ok = write(dir, "clean_demo", clean(brenvix::demoRecords())) &&
                    write(dir, "site_example", clean(siteExample())) &&
                    write(dir, "rough_demo", rough(brenvix::demoRecords())) &&
                    write(dir, "bad_layout", clean(badLayout())) && write(dir, "give_up", giveUp) &&
                    write(dir, "eot_first", {controlByte(fuzz_script::kEot)});
    return ok ? 0 : 1;
}
