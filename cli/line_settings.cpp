/*
 * Works out which port and line settings a run uses: the indices the settings file holds, with the
 * command line's choices over them. storedIndex reads one key and checks it against its table's
 * size, storedLineChoice reads all four keys, chosenLine lays the options over the stored values,
 * and portLabel names the port for messages.
 */
#include "cli/line_settings.h"

#include "platform/config_file.h"

#include <QSettings>

namespace ventaro::cli {
namespace {

// The table is used only for its size N. Example with a four-entry table: " 2 " gives 2, while
// "4", "-1" or "x" each give the fallback.
template <size_t N>
int storedIndex(const QSettings& settings, const char* key, const std::array<const char*, N>&,
                int fallback) {
    bool ok = false;
    const int index = settings.value(QStringLiteral("Ventaro/") + QLatin1String(key))
                          .toString()
                          .trimmed()
                          .toInt(&ok);
    return (ok && index >= 0 && size_t(index) < N) ? index : fallback;
}

}  // namespace

LineChoice storedLineChoice() {
    LineChoice indices;
    if (!plat::settingsFileProblem().isEmpty()) {
        return indices;  // not a file to read: a FIFO would block for good
    }
    const QSettings settings(plat::settingsFilePath(), QSettings::IniFormat);
    indices.portIndex = storedIndex(settings, "Port", kPortNames, kDefaultPortIndex);
    indices.baudIndex = storedIndex(settings, "Baud", kBaudRates, kDefaultBaudIndex);
    indices.bitsIndex = storedIndex(settings, "Bits", kDataBits, kDefaultBitsIndex);
    indices.parityIndex = storedIndex(settings, "Parity", kParityLetters, kDefaultParityIndex);
    return indices;
}

LineChoice chosenLine(const Options& options) {
    const LineChoice stored = storedLineChoice();
    LineChoice line;
    // Each option that was given replaces the stored index; an absent option keeps the stored one.
    line.portIndex = options.portIndex.value_or(stored.portIndex);
    line.baudIndex = options.baudIndex.value_or(stored.baudIndex);
    line.bitsIndex = options.bitsIndex.value_or(stored.bitsIndex);
    line.parityIndex = options.parityIndex.value_or(stored.parityIndex);
    // An empty deviceOverride means no --port device was given, and portLabel then falls back to
    // the port's name.
    line.deviceOverride = options.portDevice;
    return line;
}

QString portLabel(const LineChoice& line) {
    return line.deviceOverride.isEmpty() ? line.portName() : line.deviceOverride;
}

}  // namespace ventaro::cli
