/*
 * Builds Home Assistant discovery messages for a station's fields. fieldLabels gives each field
 * its own name as label and no unit, then, when lastDownload can rebuild the last raw download
 * through state.json and raw/, takes label and unit from that table's two label rows;
 * discoveryMessages turns each label into one topic and JSON payload, with ids from discoveryId
 * and the value picked by a template around templateLiteral.
 */
#include "mqtt/ha_discovery.h"

#include "collect/archive_state.h"
#include "mqtt/json_text.h"
#include "viewer/records_text.h"

#include <set>

namespace ventaro::mqtt {
namespace {

// What Home Assistant takes in a node or object id: [a-zA-Z0-9_-].
std::string discoveryId(std::string_view text) {
    std::string id;
    for (const char c : text) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // Upper case becomes lower case and any other byte, each byte of a multibyte character
        // included, becomes '_': "Air Temp" gives "air_temp".
        id.push_back(plain ? char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '_');
    }
    return id;
}

// A string literal of the template language around the field's name.
std::string templateLiteral(std::string_view text) {
    // Quotes and backslashes get a backslash, so "it's" becomes 'it\'s' and cannot end the literal
    // early.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "'";
}

// The table of the last download, when the archive still holds it.
std::optional<RecordsTable> lastDownload(const collect::Folder& station) {
    std::string text;
    std::string error;
    // Each failure on the way, from an unreadable state.json to an unparsable download, only means
    // no labels, so the errors are dropped.
    if (!collect::readWhole(station, "state.json", &text, &error)) {
        return std::nullopt;
    }
    const std::optional<collect::ArchiveState> state = collect::parseState(text, &error);
    collect::Folder raw;
    if (!state || state->lastRaw.empty() || !raw.openInside(station, "raw", &error) ||
        !collect::readWhole(raw, state->lastRaw, &text, &error)) {
        return std::nullopt;
    }
    RecordsTextResult parsed = parseRecordsText(text);
    return parsed.table ? std::optional(std::move(*parsed.table)) : std::nullopt;
}

}  // namespace

std::vector<FieldLabel> fieldLabels(const collect::Folder& station,
                                    const std::vector<std::string>& fields) {
    std::vector<FieldLabel> labels;
    for (const std::string& field : fields) {
        labels.push_back({field, field, ""});
    }
    const std::optional<RecordsTable> table = lastDownload(station);
    if (!table) {
        return labels;
    }
    const std::vector<std::string> names = columnNames(*table);
    // Columns are matched by position, and only where the name there equals the field.
    for (size_t c = 0; c < names.size() && c < labels.size(); ++c) {
        if (names[c] != labels[c].field) {
            continue;  // another layout than the newest table's
        }
        std::string first = labelText(*table, table->labels1[c]);
        std::string second = c < table->labels2.size() ? labelText(*table, table->labels2[c]) : "";
        const auto trim = [](std::string text) {
            const size_t start = text.find_first_not_of(' ');
            const size_t end = text.find_last_not_of(' ');
            return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
        };
        first = trim(first);
        second = trim(second);
        // A field takes the download's rows only when both are non-empty after trimming spaces;
        // otherwise it keeps its name and no unit.
        if (!first.empty() && !second.empty()) {
            labels[c].label = first;
            labels[c].unit = second;
        }
    }
    return labels;
}

std::vector<DiscoveryMessage> discoveryMessages(const BrokerUrl& url, const std::string& station,
                                                const std::vector<FieldLabel>& fields) {
    const std::string level = topicLevel(station);
    // The prefix is part of the node id, so two prefixes on one Home Assistant stay apart: prefix
    // "ventaro" and station "Site 1" give "ventaro_ventaro_site_1".
    const std::string node = "ventaro_" + discoveryId(url.prefix + '_' + level);
    std::set<std::string> taken;
    std::vector<DiscoveryMessage> messages;
    for (const FieldLabel& field : fields) {
        std::string object = discoveryId(field.field);
        // Fields mapping to one id get a suffix counting from 2: "T 1" and "T.1" both give "t_1",
        // so the second becomes "t_1_2".
        for (int n = 2; !taken.insert(object).second; ++n) {
            object = discoveryId(field.field) + '_' + std::to_string(n);
        }
        std::string payload = "{\"name\":";
        appendJsonString(&payload, field.label);
        payload += ",\"unique_id\":";
        appendJsonString(&payload, node + '_' + object);
        payload += ",\"state_topic\":";
        appendJsonString(&payload, url.prefix + '/' + level + "/records");
        payload += ",\"value_template\":";
        // The field is quoted for the template, then the whole template for JSON, so a backslash
        // from templateLiteral reaches the payload doubled.
        appendJsonString(&payload, "{{ value_json.fields[" + templateLiteral(field.field) + "] }}");
        if (!field.unit.empty()) {
            payload += ",\"unit_of_measurement\":";
            appendJsonString(&payload, field.unit);
        }
        payload += ",\"state_class\":\"measurement\",\"device\":{\"identifiers\":[";
        appendJsonString(&payload, node);
        payload += "],\"name\":";
        appendJsonString(&payload, level);
        payload += "}}";
        messages.push_back(
            {std::string(kDiscoveryPrefix) + "/sensor/" + node + '/' + object + "/config",
             payload});
    }
    return messages;
}

}  // namespace ventaro::mqtt
