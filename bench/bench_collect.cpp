// What one collection costs against archives of 10,000, 100,000 and
// 1,000,000 records: the new-records search reads the previous download, and
// records.csv is only cut and appended to, so the time must not grow with it.
//
// Each round is what a run does with the archive: open and repair it, then
// collect a download of 300 records of which 20 are new (a full ring). The
// downloads are made by the product's own records file writer from the
// simulator's payloads; the archive's older rows are written directly.
//
//   bench_collect [ROUNDS]     default: 20 rounds per archive size
#include "collect/station_archive.h"
#include "device/records_file.h"
#include "sim/records.h"
#include "viewer/records_text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRing = 300;
constexpr int kNewPerRound = 20;

// The records text of the demo's records first..first+kRing, as a download writes it.
std::string recordsText(int first) {
    brenvix::RecordsSet set = brenvix::demoRecords();
    set.values = brenvix::demoRecordValues(5, first, kRing);
    set.totalValues = int16_t(set.values.size());
    std::string text;
    ventaro::RecordsFile file([&text](std::string_view bytes) { text += bytes; },
                              [](std::string_view) {});
    uint32_t ordinal = 1;
    for (const brenvix::Payload& payload : brenvix::recordPayloads(set)) {
        file.storeRecordBlock(ordinal++, payload);
    }
    file.closeRecordsFile();
    return text;
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out.flush());
}

std::string timeName(int round) {
    char name[32];
    std::snprintf(name, sizeof name, "20260101T%02d%02d%02dZ", round / 3600, round / 60 % 60,
                  round % 60);
    return name;
}

// An archive that holds `records` rows and whose last download is the ring at `first`.
bool makeArchive(const fs::path& folder, long records, int first) {
    fs::remove_all(folder);
    fs::create_directories(folder / "raw");
    const std::string raw = recordsText(first);
    const std::string last = timeName(0);
    const auto table = ventaro::parseRecordsText(raw).table;
    if (!table || !writeFile(folder / "raw" / (last + ".txt"), raw)) {
        return false;
    }
    std::string csv = "Downloaded (UTC),Record,HOUR HH,TEMP DEG C,RH PCT,WIND M/S,DIR DEG\r\n";
    std::ofstream out(folder / "records.csv", std::ios::binary);
    out << csv;
    const std::string row = "2025-01-01T00:00:00Z,1,0,15.00,0.0,0.75,44\r\n";
    for (long i = 0; i < records; ++i) {
        out << row;
    }
    out.flush();
    ventaro::collect::ArchiveState state;
    state.lastRaw = last + ".txt";
    state.lastTime = last;
    state.csvBytes = int64_t(csv.size() + size_t(records) * row.size());
    state.layout = ventaro::collect::layoutOf(*table);
    return bool(out) && writeFile(folder / "state.json", ventaro::collect::stateJson(state));
}

// Milliseconds of each round.
std::vector<double> rounds(const fs::path& folder, int count, int first) {
    std::vector<double> times;
    for (int round = 1; round <= count; ++round) {
        first += kNewPerRound;
        const std::string time = timeName(round);
        ventaro::collect::StationArchive archive(folder.string());
        std::string error;
        std::string note;
        ventaro::collect::CollectResult result;
        // The download's own writing is the line's cost, not the archive's: left out.
        auto start = Clock::now();
        bool ok = archive.open(&error) == ventaro::collect::StationArchive::Opened::Ready &&
                  archive.recover(&note, &result, &error);
        auto spent = Clock::now() - start;
        ok = ok && writeFile(archive.partPath(time), recordsText(first));
        start = Clock::now();
        ok = ok && archive.collect(time, std::nullopt, &result, &error);
        spent += Clock::now() - start;
        if (!ok || result.appended != kNewPerRound) {
            std::fprintf(stderr, "round %d: %s (appended %d)\n", round, error.c_str(),
                         result.appended);
            return {};
        }
        times.push_back(std::chrono::duration<double, std::milli>(spent).count());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path base = fs::temp_directory_path() / "ventaro-bench-collect";
    std::printf("%10s %12s %10s %10s %10s\n", "records", "csv MB", "median ms", "min ms", "max ms");
    for (long records : {10'000L, 100'000L, 1'000'000L}) {
        const fs::path folder = base / std::to_string(records);
        if (!makeArchive(folder, records, 0)) {
            std::fprintf(stderr, "cannot make the archive in %s\n", folder.c_str());
            return 1;
        }
        // The made archive's pages go to the disk first, or the first round's sync pays for them.
        ::sync();
        std::vector<double> times = rounds(folder, count, 0);
        if (times.empty()) {
            return 1;
        }
        const double megabytes = double(fs::file_size(folder / "records.csv")) / 1e6;
        std::sort(times.begin(), times.end());
        std::printf("%10ld %12.1f %10.2f %10.2f %10.2f\n", records, megabytes,
                    times[times.size() / 2], times.front(), times.back());
        fs::remove_all(folder);
    }
    return 0;
}
