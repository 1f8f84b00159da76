/*
 * Decodes the 128-byte payloads of a records download into the records text. storeRecordBlock
 * routes each block by its ordinal: the header, formats and labels fill layout_, and every later
 * block's 32 floats go one at a time through storeValue, which picks the column from valueCount_
 * modulo the fields per record. Text leaves at once through the file and terminal sinks, so blocks
 * must arrive in ordinal order on a fresh object. replayRecordBlocks runs saved payloads through
 * the same path, numbering them from 1.
 */
#include "device/records_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ventaro {

namespace {

using Payload = std::span<const uint8_t, kRecordPayloadSize>;

// The asterisk text is capped: a width of 40 that overflows gives 12 asterisks.
constexpr int kMaxAsterisks = 12;
// Byte offsets in the header: the two 32-byte titles fill 0..63, the total values sit at 64 and
// the fields per record at 66.
constexpr size_t kTotalValuesAt = 64;
constexpr size_t kFieldsAt = 66;
// The 25 widths take bytes 0..49 of the formats block, so the precisions start at 50 and end at
// byte 99.
constexpr size_t kPrecisionsAt = 50;

// The unsigned bytes are reinterpreted as signed: FF FF gives -1, which fields() and total() later
// turn into 0.
int16_t le16(Payload p, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[at] | (p[at + 1] << 8)));
}

// The bits are assembled little-endian and copied into a float rather than cast, so bytes 00 00 80
// 3F give 0x3F800000, which is 1.0.
float leFloat(Payload p, size_t at) {
    const uint32_t bits = static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
                          static_cast<uint32_t>(p[at + 2]) << 16 |
                          static_cast<uint32_t>(p[at + 3]) << 24;
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bytes [at, at + room) up to the first NUL among them.
std::string textUpToNul(Payload p, size_t at, size_t room) {
    const auto* begin = reinterpret_cast<const char*>(p.data() + at);
    // The search is limited to room, so a field with no NUL yields all room bytes and nothing past
    // it is read.
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, room));
    return std::string(begin, nul != nullptr ? static_cast<size_t>(nul - begin) : room);
}

std::string printf(const char* format, int number) {
    std::array<char, kRecordTextSize> text{};
    const int n = std::snprintf(text.data(), text.size(), format, number);
    // snprintf returns the length the text would have had; clamping keeps a cut-off text inside
    // the buffer and turns an error (-1) into an empty string.
    return std::string(text.data(), static_cast<size_t>(std::clamp(n, 0, int(text.size()) - 1)));
}

}  // namespace

std::string formatRecordValue(double value, int width, int precision) {
    width = std::max(width, 0);
    // Built before any check because every failing path returns it.
    const std::string stars(static_cast<size_t>(std::min(width, kMaxAsterisks)), '*');
    // Past these the text could never fit the buffer; spare snprintf the thousands of digits.
    constexpr int kRoom = int(kRecordTextSize) - 1;
    if (width > kRoom || precision > kRoom) {
        return stars;
    }
    std::array<char, kRecordTextSize> text{};
    int n = 0;
    if (std::isnan(value)) {
        n = std::snprintf(text.data(), text.size(), "%*s", width, "NAN");
    } else if (std::isinf(value)) {
        n = std::snprintf(text.data(), text.size(), "%*s", width, value < 0 ? "-INF" : "INF");
    } else {
        // A negative precision reaches printf as one: six digits.
        n = std::snprintf(text.data(), text.size(), "%*.*f", width, precision, value);
    }
    // "%*" pads to at least width, so n can only exceed width on overflow. For example, 12345.678
    // at width 6 and precision 2 prints "12345.68", n = 8, which gives "******"; 3.14159 prints "
    // 3.14", n = 6, which is kept.
    if (n < 0 || n > kRoom || n > width) {
        return stars;
    }
    return std::string(text.data(), static_cast<size_t>(n));
}

RecordsFile::RecordsFile(Sink writeFile, Sink showTerminal, ValueSink onValue)
    : writeFile_(std::move(writeFile)),
      showTerminal_(std::move(showTerminal)),
      onValue_(std::move(onValue)) {}

int RecordsFile::fields() const {
    // A negative count from the int16 header becomes 0.
    return std::max<int>(layout_.fieldsPerRecord, 0);
}

int RecordsFile::total() const {
    return std::max<int>(layout_.totalValues, 0);
}

int RecordsFile::recordsExpected() const {
    // A total of 100 with 4 fields gives 25; with 0 fields it gives 100. The total is at most
    // 32767, so the result is too.
    return fields() == 0 ? total() : total() / fields();
}

void RecordsFile::storeRecordBlock(uint32_t ordinal, Payload payload) {
    constexpr int kFirstBlockFields = 13;
    // Ordinals 1 to 6 are fixed layout blocks; every ordinal from 7 on carries values.
    switch (ordinal) {
        case 0:
            break;  // ordinals count from 1; nothing was announced for this
        case 1:
            storeHeader(payload);
            break;
        case 2:
            storeFormats(payload);
            break;
        case 3:
            // Each label row spans two blocks: fields 0..12 in the first and 13..24 in the second.
            storeLabels(payload, layout_.labelRow1, 0, kFirstBlockFields);
            break;
        case 4:
            storeLabels(payload, layout_.labelRow1, kFirstBlockFields, kMaxRecordFields);
            break;
        case 5:
            storeLabels(payload, layout_.labelRow2, 0, kFirstBlockFields);
            break;
        case 6:
            storeLabels(payload, layout_.labelRow2, kFirstBlockFields, kMaxRecordFields);
            // Both label lines are written only here, once both rows are complete; a transfer that
            // ends sooner writes no label lines.
            writeLabelRows();
            break;
        default:
            storeValues(payload);
            break;
    }
}

void RecordsFile::closeRecordsFile() {
    writeFile_("\r\n");
}

void RecordsFile::storeHeader(Payload payload) {
    layout_.titleLine1 = textUpToNul(payload, 0, kRecordTitleSize);
    layout_.titleLine2 = textUpToNul(payload, kRecordTitleSize, kRecordTitleSize);
    layout_.totalValues = le16(payload, kTotalValuesAt);
    layout_.fieldsPerRecord = le16(payload, kFieldsAt);
    // With no fields the header writes nothing, yet the layout is kept, and storeValue then puts
    // every value in column 0.
    if (fields() == 0) {
        return;
    }
    const std::string titles = layout_.titleLine1 + "\r\n" + layout_.titleLine2 + "\r\n";
    writeFile_(titles);
    showTerminal_(titles);
    const std::string records = printf("NUMBER OF RECORDS: %d\r\n", recordsExpected());
    writeFile_(records);
    showTerminal_(records);
    // The file gets a blank line under the header; the terminal does not.
    const std::string fields = printf("FIELDS PER RECORD: %d\r\n", layout_.fieldsPerRecord);
    // Only the file gets the extra line end.
    writeFile_(fields + "\r\n");
    showTerminal_(fields);
}

void RecordsFile::storeFormats(Payload payload) {
    for (int i = 0; i < kMaxRecordFields; ++i) {
        layout_.fieldWidths[i] = le16(payload, 2 * size_t(i));
        layout_.fieldPrecisions[i] = le16(payload, kPrecisionsAt + 2 * size_t(i));
    }
}

void RecordsFile::storeLabels(Payload payload, std::array<std::string, kMaxRecordFields>& row,
                              int first, int last) {
    // at moves through the block as labels take their widths. With 13 labels of width 11, labels
    // 0..10 use 121 bytes, label 11 gets the last 7, and label 12 gets 0 bytes, so it is empty.
    size_t at = 0;
    for (int i = first; i < last; ++i) {
        // A label running past the block is cut at its end; the ones after it are empty.
        const auto width =
            static_cast<size_t>(std::clamp<int>(layout_.fieldWidths[i], 0, kMaxLabelWidth));
        const size_t take = std::min(width, payload.size() - at);
        row[i] = textUpToNul(payload, at, take);
        at += take;
    }
}

void RecordsFile::writeLabelRows() {
    // Each label is preceded by one space, and at most 25 columns are shown.
    const int shown = std::min(fields(), kMaxRecordFields);
    for (const auto* row : {&layout_.labelRow1, &layout_.labelRow2}) {
        std::string line;
        for (int i = 0; i < shown; ++i) {
            line += ' ';
            line += (*row)[i];
        }
        writeFile_(line + "\r\n");
    }
}

void RecordsFile::storeValues(Payload payload) {
    // 32 values of 4 bytes each fill the 128-byte payload exactly.
    for (int k = 0; k < kValuesPerBlock; ++k) {
        storeValue(leFloat(payload, 4 * size_t(k)));
    }
}

void RecordsFile::storeValue(float value) {
    const uint32_t perRecord = static_cast<uint32_t>(fields());
    // The column is taken before the count grows; with no fields every value is column 0.
    const uint32_t i = perRecord == 0 ? 0 : valueCount_ % perRecord;
    // Values past the announced total are dropped: with a total of 10, only the first 10 floats of
    // block 7 are kept.
    if (valueCount_ >= static_cast<uint32_t>(total())) {
        return;
    }
    ++valueCount_;
    // With 30 fields, columns 25..29 advance valueCount_ but write nothing.
    if (i >= uint32_t(kMaxRecordFields)) {
        return;  // no width or precision was ever announced for it: counted, not written
    }
    const std::string text =
        formatRecordValue(value, layout_.fieldWidths[i], layout_.fieldPrecisions[i]);
    // Column 0 starts its line with a line end, so each record line ends only when the next begins
    // or when closeRecordsFile runs.
    if (i == 0) {
        // This cannot pass 65535, because values are capped by a total of at most 32767.
        ++recordCount_;
        writeFile_("\r\n " + text);
    } else {
        writeFile_(" " + text);
    }
    if (onValue_) {
        onValue_(int(i), value);
    }
}

std::optional<ReplayedRecords> replayRecordBlocks(std::string_view payloads) {
    // An empty input passes the check and gives an empty replay.
    if (payloads.size() % kRecordPayloadSize != 0) {
        return std::nullopt;
    }
    ReplayedRecords replayed;
    RecordsFile file([&replayed](std::string_view bytes) { replayed.text.append(bytes); },
                     [](std::string_view) {},
                     [&replayed](int field, float value) {
                         if (field == 0) {
                             // The first value ever stored has valueCount_ 0 and is therefore
                             // field 0, so rows.back() below always has a row.
                             replayed.rows.emplace_back();
                         }
                         replayed.rows.back().push_back(value);
                     });
    const auto* bytes = reinterpret_cast<const uint8_t*>(payloads.data());
    for (size_t at = 0; at < payloads.size(); at += kRecordPayloadSize) {
        // Numbering from 1 makes the first payload the header.
        const uint32_t ordinal = uint32_t(at / kRecordPayloadSize) + 1;
        file.storeRecordBlock(
            ordinal, std::span<const uint8_t, kRecordPayloadSize>(bytes + at, kRecordPayloadSize));
    }
    return replayed;
}

}  // namespace ventaro
