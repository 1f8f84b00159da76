// Bytes for a simulator to send, and a file's bytes to compare.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ventaro::testing {

inline std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The whole file, or nothing when it cannot be read.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace ventaro::testing
