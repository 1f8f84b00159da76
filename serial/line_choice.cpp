#include "serial/line_choice.h"

#include "platform/config_file.h"

namespace ventaro {
namespace {

template <size_t N>
const char* Entry(const std::array<const char*, N>& table, int index, int fallback) {
    return (index >= 0 && size_t(index) < N) ? table[size_t(index)] : table[size_t(fallback)];
}

}  // namespace

const char* PortName(int index) {
    return Entry(kPortNames, index, kDefaultPortIndex);
}
const char* BaudRate(int index) {
    return Entry(kBaudRates, index, kDefaultBaudIndex);
}
const char* ParityLetter(int index) {
    return Entry(kParityLetters, index, kDefaultParityIndex);
}
const char* DataBits(int index) {
    return Entry(kDataBits, index, kDefaultBitsIndex);
}

QString LineChoice::device() const {
    return deviceOverride.isEmpty() ? plat::PortDevice(portName()) : deviceOverride;
}

QString LineChoice::modeText() const {
    return QStringLiteral("%1,%2,%3,1")
        .arg(QLatin1String(BaudRate(baud)), QLatin1String(ParityLetter(parity)),
             QLatin1String(DataBits(bits)));
}

}  // namespace ventaro
