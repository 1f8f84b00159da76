/*
 * Presents a shared, read-only RecordsSheet to Qt views as a flat table. Cell texts and numbers
 * are fetched from the sheet's CompactRows only when a view asks. Texts are decoded from
 * Windows-1252 for display, and numbers are parsed again for kValueRole. Column headers stack the
 * two label rows and add the numbering that columnNames() gives to repeated names.
 */
#include "viewer/records_model.h"

#include "serial/codepage.h"

#include <algorithm>

namespace ventaro {

RecordsModel::RecordsModel(std::shared_ptr<const RecordsSheet> sheet, QObject* parent)
    : QAbstractTableModel(parent), sheet_(std::move(sheet)) {}

int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(sheet_->rows.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : sheet_->columns();
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const auto row = size_t(index.row());
    const auto column = size_t(index.column());
    if (column >= sheet_->rows.cellsIn(row)) {
        return {};  // past the end of an incomplete last record
    }
    switch (role) {
        case Qt::DisplayRole:
            // Texts stay raw bytes in the sheet and are decoded only here, for the cells being
            // painted.
            return fromWindows1252(sheet_->rows.text(row, column));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case kValueRole: {
            const auto value = sheet_->rows.value(row, column);
            // Parsed from the text on each call; asterisks, NAN or an empty cell give an invalid
            // QVariant.
            return value ? QVariant(*value) : QVariant();
        }
        default:
            return {};
    }
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    if (section >= columnCount()) {
        return {};
    }
    const RecordsTable& layout = sheet_->layout;
    const auto at = size_t(section);
    // labelText converts each label according to the table's source, CSV or instrument text.
    const QString first = QString::fromStdString(labelText(layout, layout.labels1[at]));
    const QString second = QString::fromStdString(labelText(layout, layout.labels2[at]));
    if (first.isEmpty() && second.isEmpty()) {
        // With no labels the title is the generated name, such as "Field 3", made unique if
        // needed.
        return columnTitle(layout, section);
    }
    // A column named as another before it shows the number its name got.
    const std::string name = labelText(layout, columnName(layout, section));
    // The unique name starts with the plain name, so the rest is the suffix uniqueNames() added:
    // "TEMP" and "TEMP 2" give " 2", and a name that is not repeated gives an empty suffix.
    const std::string unique = columnNames(layout)[at];
    const QString number =
        QString::fromStdString(unique.substr(std::min(name.size(), unique.size())));
    // The number follows the lower label, or the upper one when the lower is empty; the newline
    // keeps every header two lines tall.
    return second.isEmpty() ? first + number + QLatin1Char('\n')
                            : first + QLatin1Char('\n') + second + number;
}

QString columnTitle(const RecordsTable& table, int column) {
    // Rebuilds all names on each call because uniqueness depends on every column; an out-of-range
    // column gives an empty string.
    const std::vector<std::string> names = columnNames(table);
    return column >= 0 && size_t(column) < names.size()
               ? QString::fromStdString(names[size_t(column)])
               : QString();
}

}  // namespace ventaro
