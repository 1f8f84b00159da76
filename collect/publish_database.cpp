/*
 * The engine-neutral part of publishing. settleSchema checks and upgrades the schema in one
 * transaction through the engine's begin, version, upgrade and commit. databaseFor picks the
 * engine from the URL's scheme. The helpers turn URLs and values into text for messages and SQL.
 */
#include "collect/publish_database.h"

#include "collect/publish_postgres.h"
#include "collect/publish_sqlite.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace ventaro::collect {

bool PublishDatabase::settleSchema(DbError* error) {
    if (!begin(error)) {
        return false;
    }
    std::optional<int64_t> held;
    if (!version(&held, error)) {
        rollback();
        return false;
    }
    // A version above kSchemaVersion, or below 1, is refused before any step runs, so this program
    // never rewrites a schema it does not know.
    if (held && (*held < 1 || *held > kSchemaVersion)) {
        rollback();
        *error = {DbError::Kind::Schema,
                  shown() + " holds schema version " + std::to_string(*held) +
                      "; this program writes version " + std::to_string(kSchemaVersion)};
        return false;
    }
    // Steps start at the version held: with no schema they run 0 and 1, version 1 runs step 1
    // only, and version 2 runs none.
    for (int step = int(held.value_or(0)); step < kSchemaVersion; ++step) {
        if (!upgrade(step, error)) {
            rollback();
            return false;
        }
    }
    return commit(error);
}

std::unique_ptr<PublishDatabase> databaseFor(const std::string& url, std::string* error,
                                             double waitSeconds) {
    const std::string sqlite = "sqlite://";
    if (url.starts_with(sqlite)) {
        const std::string path = url.substr(sqlite.size());
        if (!path.starts_with('/') || path.size() < 2) {
            *error = "a sqlite URL names an absolute path: sqlite:///path/to/stations.db";
            return nullptr;
        }
        return makeSqliteDatabase(path, waitSeconds);
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        return makePostgresDatabase(url, waitSeconds);
    }
    *error =
        "the database URL begins with sqlite:/// or postgresql://, not \"" + shownUrl(url) + "\"";
    return nullptr;
}

namespace {

// password=... among the parameters after '?'.
std::string withoutPasswordParameter(std::string url) {
    const size_t query = url.find('?');
    // With no '?' the loop never runs. The search starts at the '?', so at - 1 is always inside
    // the string. A match counts only when it begins a parameter, so "oldpassword=x" keeps its
    // value.
    for (size_t at = url.find("password=", query);
         query != std::string::npos && at != std::string::npos;
         at = url.find("password=", at + 1)) {
        if (url[at - 1] != '?' && url[at - 1] != '&') {
            continue;
        }
        const size_t start = at + std::string("password=").size();
        // The value runs to the next '&' or to the end (min turns npos into the size).
        const size_t end = std::min(url.find('&', start), url.size());
        url.replace(start, end - start, "***");
    }
    return url;
}

}  // namespace

// user:password@host: what lies between the first ':' after the scheme and the '@'.
std::string shownUrl(const std::string& given) {
    const std::string url = withoutPasswordParameter(given);
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const size_t start = scheme + 3;
    const size_t at = url.find('@', start);
    const size_t slash = url.find('/', start);
    // An '@' after the first '/' is part of the path, not user info, so nothing is hidden.
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
        return url;
    }
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) {
        return url;
    }
    return url.substr(0, colon) + ":***" + url.substr(at);
}

int waitMilliseconds(double seconds) {
    // Rounds up: 0.0004 s gives 1 ms, 60 gives 60000, and 0 or a negative number is raised to 1.
    const double ms = std::ceil(seconds * 1000);
    return ms >= double(INT_MAX) ? INT_MAX : std::max(1, int(ms));
}

std::string valueText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    char text[32];
    // to_chars with no format gives the shortest text that parses back to the same double.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

}  // namespace ventaro::collect
