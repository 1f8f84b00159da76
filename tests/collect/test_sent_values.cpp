// The values behind a records text, decoded again from the payloads its
// download accepted.
#include "collect/sent_values.h"

#include "device/records_file.h"
#include "sim/records.h"

#include <gtest/gtest.h>

namespace ventaro::collect {
namespace {

struct Download {
    std::string text;
    std::string payloads;
};

// What a download of `set` wrote and accepted; `closed`: it ran to its end.
Download downloadOf(const brenvix::RecordsSet& set, bool closed = true) {
    Download download;
    RecordsFile writer([&download](std::string_view s) { download.text += s; },
                       [](std::string_view) {});
    uint32_t ordinal = 0;
    for (const brenvix::Payload& payload : brenvix::recordPayloads(set)) {
        writer.storeRecordBlock(++ordinal, payload);
        download.payloads.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    if (closed) {
        writer.closeRecordsFile();
    }
    return download;
}

brenvix::RecordsSet tooWide(std::vector<float> values) {
    brenvix::RecordsSet set;
    set.fieldsPerRecord = 2;
    set.widths = {7, 4};
    set.precisions = {2, 0};
    set.labels1 = {"   TEMP", "  WD"};
    set.labels2 = {"  DEG C", " DEG"};
    set.totalValues = int16_t(values.size());
    set.values = std::move(values);
    return set;
}

TEST(SentValues, TheCsvGetsTheNumbersBehindTheAsterisks) {
    const Download download = downloadOf(tooWide({21.456F, 270, 12345.6F, 99999, -100000}));
    RecordsTextError error;
    EXPECT_EQ(recordsCsvOf(download.text, download.payloads, &error),
              "TEMP DEG C,WD DEG\r\n21.46,270\r\n12345.6,99999\r\n-100000,\r\n");
    // Without them, only what the text states.
    EXPECT_EQ(recordsCsvOf(download.text, "", &error),
              "TEMP DEG C,WD DEG\r\n21.46,270\r\n,\r\n,\r\n");
}

TEST(SentValues, AreTakenOnlyFromPayloadsThatMakeTheText) {
    const brenvix::RecordsSet set = tooWide({12345.6F, 1, 99999, 2});
    const Download whole = downloadOf(set);
    const RecordsTable table = *parseRecordsText(whole.text).table;
    ASSERT_TRUE(sentValues(whole.text, table, whole.payloads));
    // A download that ended early has no closing line.
    const Download partial = downloadOf(set, false);
    EXPECT_TRUE(sentValues(partial.text, *parseRecordsText(partial.text).table, partial.payloads));

    // Payloads that make another text: another download's, or a changed one.
    const Download relabelled = [&] {
        brenvix::RecordsSet changed = set;
        changed.labels1[0] = "  TEMP2";
        return downloadOf(changed);
    }();
    EXPECT_FALSE(sentValues(whole.text, table, relabelled.payloads));
    EXPECT_FALSE(sentValues(whole.text, table, whole.payloads.substr(1)));  // not whole blocks
}

}  // namespace
}  // namespace ventaro::collect
