/*
 * Turns the stored table indices into table entries, each falling back to its default entry when
 * out of range. From those entries it builds the device, the numeric line settings and their mode
 * text; modeText formats what lineSettings derives.
 */
#include "serial/line_choice.h"

#include "platform/config_file.h"

#include <cstdlib>

namespace ventaro {
namespace {

template <size_t N>
const char* entry(const std::array<const char*, N>& table, int index, int fallback) {
    // Negative or too-large indices take the fallback entry: portNameAt(8) gives "COM2".
    return (index >= 0 && size_t(index) < N) ? table[size_t(index)] : table[size_t(fallback)];
}

}  // namespace

const char* portNameAt(int index) {
    return entry(kPortNames, index, kDefaultPortIndex);
}
const char* baudRateAt(int index) {
    return entry(kBaudRates, index, kDefaultBaudIndex);
}
const char* parityLetterAt(int index) {
    return entry(kParityLetters, index, kDefaultParityIndex);
}
const char* dataBitsAt(int index) {
    return entry(kDataBits, index, kDefaultBitsIndex);
}

QString LineChoice::device() const {
    // A non-empty override wins over the device map.
    return deviceOverride.isEmpty() ? plat::portDevice(portName()) : deviceOverride;
}

plat::LineSettings LineChoice::lineSettings() const {
    plat::LineSettings settings;
    settings.baud = std::atoi(baudRateAt(baudIndex));
    // The parity is the entry's single letter, so "E" becomes 'E'.
    settings.parity = parityLetterAt(parityIndex)[0];
    settings.dataBits = std::atoi(dataBitsAt(bitsIndex));
    return settings;
}

QString LineChoice::modeText() const {
    return QString::fromStdString(plat::modeText(lineSettings()));
}

}  // namespace ventaro
