/*
 * Turns an ArchiveState into state.json text and back. stateJson writes every field, adding
 * csvCheck and layout only when they are present. parseState parses the JSON and runs checkFields
 * over the length and the three file-name fields before it takes any value, and only then fills
 * the struct. Instrument bytes and file names pass through bytesText and textBytes, a Latin-1
 * mapping of one byte to one character. csvCheckOf hashes the committed part's length and ends
 * into the check that state.json keeps.
 */
#include "collect/archive_state.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <regex>

namespace ventaro::collect {
namespace {

// Latin-1 maps each of the 256 byte values to the character with the same code, so textBytes gets
// the same bytes back.
QString bytesText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

std::string textBytes(const QJsonValue& value) {
    return value.toString().toLatin1().toStdString();
}

QJsonArray textArray(const std::vector<std::string>& texts) {
    QJsonArray array;
    for (const std::string& text : texts) {
        array.append(bytesText(text));
    }
    return array;
}

std::vector<std::string> arrayTexts(const QJsonValue& value) {
    std::vector<std::string> texts;
    for (const QJsonValue& text : value.toArray()) {
        texts.push_back(textBytes(text));
    }
    return texts;
}

QJsonObject layoutJson(const RecordsLayout& layout) {
    return QJsonObject{
        {"hasHeader", layout.hasHeader},        {"title1", bytesText(layout.title1)},
        {"title2", bytesText(layout.title2)},   {"fields", layout.fields},
        {"labels1", textArray(layout.labels1)}, {"labels2", textArray(layout.labels2)},
    };
}

RecordsLayout jsonLayout(const QJsonObject& json) {
    RecordsLayout layout;
    layout.hasHeader = json.value("hasHeader").toBool();
    layout.title1 = textBytes(json.value("title1"));
    layout.title2 = textBytes(json.value("title2"));
    layout.fields = json.value("fields").toInt();
    layout.labels1 = arrayTexts(json.value("labels1"));
    layout.labels2 = arrayTexts(json.value("labels2"));
    return layout;
}

// Splits every label on runs of spaces and tabs into one flat list, so "Temp  Hum\tRain" gives
// Temp, Hum, Rain. A change of column spacing alone therefore compares equal.
std::vector<std::string> words(const std::vector<std::string>& labels) {
    std::vector<std::string> found;
    for (const std::string& label : labels) {
        size_t at = 0;
        while ((at = label.find_first_not_of(" \t", at)) != std::string::npos) {
            const size_t end = std::min(label.find_first_of(" \t", at), label.size());
            found.push_back(label.substr(at, end - at));
            at = end;
        }
    }
    return found;
}

// A byte count a double holds exactly (2^53): anything past it, a fraction,
// a sign or not a number at all was not written by this program.
constexpr double kLargestLength = 9007199254740992.0;

std::string shown(const QJsonValue& value) {
    if (value.isUndefined()) {
        return "nothing";
    }
    // A QJsonDocument holds only an array or an object, so the value is wrapped: 12.5 prints as
    // [12.5], and mid drops the brackets to leave 12.5.
    QJsonArray wrapped{value};
    const QByteArray json = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2).toStdString();
}

bool badField(const char* field, const QJsonValue& value, const char* wanted, std::string* error) {
    *error = std::string("its field ") + field + " holds " + shown(value) + ", not " + wanted;
    return false;
}

bool checkLength(const QJsonValue& value, std::string* error) {
    const double length = value.toDouble(-1);
    if (!value.isDouble() || !(length >= 0 && length <= kLargestLength) ||
        std::floor(length) != length) {
        return badField("csvBytes", value, "a length in bytes", error);
    }
    return true;
}

// Names that become paths: only what this program makes, never "../x" or "a/b".
bool checkName(const QJsonObject& json, const char* field, const char* pattern, const char* wanted,
               std::string* error) {
    const QJsonValue value = json.value(field);
    const std::regex shape(pattern);
    if (!value.isString() || !std::regex_match(value.toString().toStdString(), shape)) {
        return badField(field, value, wanted, error);
    }
    return true;
}

bool checkFields(const QJsonObject& json, std::string* error) {
    // The empty alternative lets "" stand for no download. Otherwise the name must be a time such
    // as 20261212T141500Z followed by .txt, and regex_match requires the whole string to fit.
    constexpr char kRaw[] = "(|[0-9]{8}T[0-9]{6}Z\\.txt)";
    const QJsonValue check = json.value("csvCheck");
    if (!checkLength(json.value("csvBytes"), error) ||
        !checkName(json, "lastRaw", kRaw, "the name of a download in raw/", error) ||
        !checkName(json, "pending", kRaw, "the name of a download in raw/", error) ||
        !checkName(json, "lastTime", "(|[0-9]{8}T[0-9]{6}Z)", "a download's time", error)) {
        return false;
    }
    // csvCheck may be missing, as in states from before it. When present it must be 64 lowercase
    // hex digits; a non-string reads as "" and fails.
    if (!check.isUndefined() &&
        !std::regex_match(check.toString().toStdString(), std::regex("[0-9a-f]{64}"))) {
        return badField("csvCheck", check, "a check of records.csv", error);
    }
    return true;
}

}  // namespace

std::string csvCheckOf(int64_t length, const std::string& first, const std::string& last) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The decimal length and a newline go in first, so two parts with the same ends but different
    // lengths get different checks.
    const std::string size = std::to_string(length) + '\n';
    hash.addData(QByteArrayView(size.data(), qsizetype(size.size())));
    hash.addData(QByteArrayView(first.data(), qsizetype(first.size())));
    hash.addData(QByteArrayView(last.data(), qsizetype(last.size())));
    return hash.result().toHex().toStdString();
}

RecordsLayout layoutOf(const RecordsTable& table) {
    return {table.hasHeader,       table.title1,         table.title2,
            table.fieldsPerRecord, words(table.labels1), words(table.labels2)};
}

std::string stateJson(const ArchiveState& state) {
    QJsonObject json{
        {"lastRaw", bytesText(state.lastRaw)}, {"lastTime", bytesText(state.lastTime)},
        {"csvBytes", double(state.csvBytes)},  {"erased", state.erased},
        {"pending", bytesText(state.pending)},
    };
    // Left out when empty, because parseState accepts a missing csvCheck but not an empty one.
    if (!state.csvCheck.empty()) {
        json.insert("csvCheck", QString::fromStdString(state.csvCheck));
    }
    if (state.layout) {
        json.insert("layout", layoutJson(*state.layout));
    }
    return QJsonDocument(json).toJson(QJsonDocument::Indented).toStdString();
}

std::optional<ArchiveState> parseState(const std::string& text, std::string* error) {
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString().toStdString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = "not the state of a station archive";
        return std::nullopt;
    }
    const QJsonObject json = document.object();
    if (!checkFields(json, error)) {
        return std::nullopt;
    }
    ArchiveState state;
    state.lastRaw = textBytes(json.value("lastRaw"));
    state.lastTime = textBytes(json.value("lastTime"));
    // The conversion is exact, because checkFields already held the value to a whole number
    // between 0 and 2^53.
    state.csvBytes = int64_t(json.value("csvBytes").toDouble());
    state.erased = json.value("erased").toBool();
    state.pending = textBytes(json.value("pending"));
    state.csvCheck = json.value("csvCheck").toString().toStdString();
    // A layout that is missing or is not an object leaves layout unset, which is what stateJson
    // writes when the state has none.
    if (json.value("layout").isObject()) {
        state.layout = jsonLayout(json.value("layout").toObject());
    }
    return state;
}

}  // namespace ventaro::collect
