// The records text file for a set the instrument holds, written out here independently of the
// program's own writer.
#pragma once

#include "sim/records.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace ventaro::testing {

// Builds the file from the set's fields alone. The record count is totalValues divided by
// fieldsPerRecord, truncated, so 10 values at 3 fields say 3 records while all 10 values are still
// written.
inline QByteArray expectedFile(const brenvix::RecordsSet& set) {
    const int fields = set.fieldsPerRecord;
    QByteArray out;
    out += QByteArray::fromStdString(set.title1) + "\r\n" + QByteArray::fromStdString(set.title2) +
           "\r\n";
    out += "NUMBER OF RECORDS: " + QByteArray::number(set.totalValues / fields) + "\r\n";
    out += "FIELDS PER RECORD: " + QByteArray::number(fields) + "\r\n\r\n";
    for (const auto* row : {&set.labels1, &set.labels2}) {
        for (int f = 0; f < fields; ++f) {
            out += " " + QByteArray::fromStdString((*row)[size_t(f)]);
        }
        out += "\r\n";
    }
    for (int v = 0; v < set.totalValues; ++v) {
        // v runs over all values, and f picks its column's width and precision: with 3 fields,
        // value 4 uses column 1.
        const int f = v % fields;
        char text[64];
        std::snprintf(text, sizeof text, "%*.*f", set.widths[size_t(f)], set.precisions[size_t(f)],
                      double(set.values[size_t(v)]));
        QByteArray value(text);
        // A number wider than its width turns into stars: 12345.6 at width 6 and precision 1
        // prints 7 characters, so it becomes "******". The count of stars is capped at 12.
        if (value.size() > set.widths[size_t(f)]) {
            value = QByteArray(std::min<int>(set.widths[size_t(f)], 12), '*');
        }
        // Each record's first value starts a new line with a leading blank. Because the second
        // label row already ended with CR LF, an empty line stands between the labels and the
        // values.
        out += (f == 0 ? "\r\n " : " ") + value;
    }
    return out + "\r\n";
}

}  // namespace ventaro::testing
