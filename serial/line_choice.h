// The port and line settings the user chooses: four indices into fixed
// tables. An index outside its table falls back to the default entry, so a
// hand-edited setting can never select something that is not there.
//
// The port is chosen by name ("COM1" to "COM8"); the device behind a name
// comes from the user's device map (platform/config_file.h) unless the
// choice names one of its own.
#pragma once

#include "platform/transport.h"

#include <QString>

#include <array>

namespace ventaro {

inline constexpr std::array<const char*, 8> kPortNames = {"COM1", "COM2", "COM3", "COM4",
                                                          "COM5", "COM6", "COM7", "COM8"};
inline constexpr std::array<const char*, 6> kBaudRates = {"1200", "2400",  "4800",
                                                          "9600", "38400", "115200"};
inline constexpr std::array<const char*, 3> kParityLetters = {"N", "O", "E"};
inline constexpr std::array<const char*, 2> kDataBits = {"8", "7"};

inline constexpr int kDefaultPortIndex = 1;
inline constexpr int kDefaultBaudIndex = 3;
inline constexpr int kDefaultBitsIndex = 0;
inline constexpr int kDefaultParityIndex = 0;

// Table entries with the fallback for out-of-range indices.
const char* portNameAt(int index);
const char* baudRateAt(int index);
const char* parityLetterAt(int index);
const char* dataBitsAt(int index);

// Indices into the tables above, not values: baudIndex 3 is 9600 baud.
struct LineChoice {
    int portIndex = kDefaultPortIndex;
    int baudIndex = kDefaultBaudIndex;
    int bitsIndex = kDefaultBitsIndex;
    int parityIndex = kDefaultParityIndex;
    // A device for the chosen port name in this run only (the command-line
    // tool's --port /dev/...); empty: the one the device map gives.
    QString deviceOverride;

    QString portName() const { return QLatin1String(portNameAt(portIndex)); }
    QString device() const;
    plat::LineSettings lineSettings() const;
    QString modeText() const;  // "9600,N,8,1"
    bool operator==(const LineChoice&) const = default;
};

}  // namespace ventaro
