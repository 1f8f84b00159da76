#include "collect/archive_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace ventaro::collect {
namespace {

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

}  // namespace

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
    if (state.layout) {
        json.insert("layout", layoutJson(*state.layout));
    }
    return QJsonDocument(json).toJson(QJsonDocument::Indented).toStdString();
}

std::optional<ArchiveState> parseState(const std::string& text, std::string* error) {
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    const QJsonObject json = document.object();
    const QJsonValue bytes = json.value("csvBytes");
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !bytes.isDouble() ||
        bytes.toDouble() < 0 || !json.value("lastRaw").isString() ||
        !json.value("pending").isString()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? parseError.errorString().toStdString()
                     : std::string("not the state of a station archive");
        return std::nullopt;
    }
    ArchiveState state;
    state.lastRaw = textBytes(json.value("lastRaw"));
    state.lastTime = textBytes(json.value("lastTime"));
    state.csvBytes = int64_t(bytes.toDouble());
    state.erased = json.value("erased").toBool();
    state.pending = textBytes(json.value("pending"));
    if (json.value("layout").isObject()) {
        state.layout = jsonLayout(json.value("layout").toObject());
    }
    return state;
}

}  // namespace ventaro::collect
