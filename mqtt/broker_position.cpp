/*
 * Keeps, in one JSON note of the station, how far each table reached each broker. readNote loads
 * and checks the note; readBrokerPositions turns one broker's entry into byte and record counts;
 * writeBrokerPositions reads the note again, replaces that broker's entry and writes the whole
 * text back through replaceDurably.
 */
#include "mqtt/broker_position.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ventaro::mqtt {
namespace {

bool readNote(const collect::Folder& station, QJsonObject* note, std::string* error) {
    // No note yet reads as an empty note, so every table starts at its first row.
    if (!collect::exists(station, kBrokerNote)) {
        *note = {};
        return true;
    }
    std::string bytes;
    if (!collect::readWhole(station, kBrokerNote, &bytes, error)) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes));
    // Text that is not JSON, or lacks a "brokers" object, is refused rather than read as empty, so
    // a damaged note never silently restarts every table.
    if (!document.isObject() || !document.object().value("brokers").isObject()) {
        *error = station.pathOf(kBrokerNote) +
                 " is not the note this program writes; remove it to send every record to "
                 "the broker again";
        return false;
    }
    *note = document.object();
    return true;
}

}  // namespace

bool readBrokerPositions(const collect::Folder& station, const std::string& broker,
                         BrokerPositions* positions, std::string* error) {
    // Cleared first; a broker the note does not name reads as an empty object and gives no
    // positions.
    positions->clear();
    QJsonObject note;
    if (!readNote(station, &note, error)) {
        return false;
    }
    const QJsonObject tables =
        note.value("brokers").toObject().value(QString::fromStdString(broker)).toObject();
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        const QJsonObject table = it.value().toObject();
        // A count that is missing or not an integer reads as -1 and is refused with the negative
        // ones.
        const qint64 bytes = table.value("bytes").toInteger(-1);
        const qint64 records = table.value("records").toInteger(-1);
        if (bytes < 0 || records < 0) {
            *error = station.pathOf(kBrokerNote) + ": the position of table " +
                     it.key().toStdString() + " is no byte and record count";
            return false;
        }
        (*positions)[it.key().toStdString()] = {bytes, records};
    }
    return true;
}

bool writeBrokerPositions(const collect::Folder& station, const std::string& broker,
                          const BrokerPositions& positions, std::string* error) {
    QJsonObject note;
    // Reading first keeps the other brokers' entries; an unreadable note stops the write rather
    // than being overwritten.
    if (!readNote(station, &note, error)) {
        return false;
    }
    QJsonObject tables;
    for (const auto& [key, position] : positions) {
        tables.insert(
            QString::fromStdString(key),
            QJsonObject{{"bytes", qint64(position.bytes)}, {"records", qint64(position.records)}});
    }
    QJsonObject brokers = note.value("brokers").toObject();
    brokers.insert(QString::fromStdString(broker), tables);
    note.insert("brokers", brokers);
    return collect::replaceDurably(
        station, kBrokerNote, QJsonDocument(note).toJson(QJsonDocument::Indented).toStdString(),
        error);
}

}  // namespace ventaro::mqtt
