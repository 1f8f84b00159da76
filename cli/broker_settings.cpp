/*
 * Builds an mqtt::BrokerSettings from a broker URL and the command-line options. The URL is parsed
 * first and the password read second. Only when both succeed are the certificate and key paths and
 * the wait copied in, so a failure returns before the later fields are set.
 */
#include "cli/broker_settings.h"

#include "cli/commands.h"
#include "collect/publish_database.h"
#include "platform/file_names.h"

namespace ventaro::cli {
namespace {

// The mqtt layer takes paths as the raw bytes plat::pathBytes gives, not as re-encoded text.
std::string brokerPathBytes(const QString& path) {
    return plat::pathBytes(path).toStdString();
}

}  // namespace

int brokerSettings(ConsoleView& view, const Options& options, const QString& url,
                   mqtt::BrokerSettings* settings) {
    std::string error;
    const std::optional<mqtt::BrokerUrl> parsed = mqtt::parseBrokerUrl(url.toStdString(), &error);
    if (!parsed) {
        view.message(QStringLiteral("Cannot publish: %1").arg(QString::fromStdString(error)));
        return kExitUsage;
    }
    settings->url = *parsed;
    if (!mqtt::brokerPassword(brokerPathBytes(options.mqttPasswordFile), &settings->password,
                              &error)) {
        // The password error arrives as bytes and is decoded as a path is, so a file name in it
        // shows as written.
        view.message(plat::pathFromBytes(QByteArray::fromStdString(error)));
        return kExitFile;
    }
    settings->caFile = brokerPathBytes(options.mqttCaFile);
    settings->certFile = brokerPathBytes(options.mqttCertFile);
    settings->keyFile = brokerPathBytes(options.mqttKeyFile);
    // When dbTimeout is unset, the collect default wait applies.
    settings->waitSeconds = options.dbTimeout.value_or(collect::kDefaultWaitSeconds);
    return kExitOk;
}

}  // namespace ventaro::cli
