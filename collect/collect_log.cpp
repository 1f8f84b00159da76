/*
 * Builds one log line per run. logLine turns a RunRecord and its CollectResult into a compact JSON
 * object: it always writes the core fields and adds the optional ones only when they carry
 * something. utcNow gives the times the record holds.
 */
#include "collect/collect_log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ventaro::collect {
namespace {

QString text(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

}  // namespace

std::string logLine(const RunRecord& run) {
    const CollectResult& c = run.collection;
    QJsonObject json{
        {"start", run.start},
        {"end", run.end},
        {"station", run.station},
        {"port", run.port},
        {"outcome", run.outcome},
        {"exitCode", run.exitCode},
        {"recordsDownloaded", c.downloaded},
        {"recordsAppended", c.appended},
        {"newSegment", c.newSegment},
        {"layoutChange", !c.closedCsv.empty()},
        {"rawFile", text(c.rawFile)},
        {"csvFile", run.csvFile},
        {"erased", run.erased},
    };
    if (c.newSegment) {
        json.insert("segmentReason", text(c.segmentReason));
    }
    if (c.ambiguous) {
        QJsonArray fits;
        for (size_t k : c.overlapFits) {
            // Widened to qint64, because QJsonValue takes no size_t.
            fits.append(qint64(k));
        }
        json.insert("ambiguous", true);
        json.insert("overlapFits", fits);
    }
    if (c.mayBeMissing) {
        json.insert("mayBeMissing", true);
    }
    if (!run.eraseSkipped.isEmpty()) {
        json.insert("eraseSkipped", run.eraseSkipped);
    }
    if (!c.closedCsv.empty()) {
        json.insert("closedCsv", text(c.closedCsv));
    }
    if (!run.recovered.isEmpty()) {
        json.insert("recovered", run.recovered);
    }
    if (!run.error.isEmpty()) {
        json.insert("error", run.error);
    }
    // Compact output holds no line breaks, so the object plus this newline makes exactly one line
    // of collect.jsonl.
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

QString utcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

}  // namespace ventaro::collect
