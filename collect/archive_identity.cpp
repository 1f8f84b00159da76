/*
 * Gives a station folder its lasting identity. archiveIdentity makes a UUID file when archive-id
 * is missing, then reads the file back through readIdentity, so the value returned is what is on
 * disk, not the one just made. A link or other non-file under that name is refused before anything
 * is written.
 */
#include "collect/archive_identity.h"

#include <QUuid>

namespace ventaro::collect {
namespace {

bool readIdentity(const Folder& station, std::string* identity, std::string* error) {
    std::string text;
    if (!readWhole(station, kArchiveIdFile, &text, error)) {
        return false;
    }
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    const QUuid uuid = QUuid::fromString(QByteArray::fromStdString(text));
    // The length check refuses forms the parser also takes, such as the 38-character braced one,
    // and isNull refuses the null UUID.
    if (text.size() != 36 || uuid.isNull()) {
        *error = station.pathOf(kArchiveIdFile) +
                 " does not hold an archive identity this program wrote; put the one it had back";
        return false;
    }
    *identity = text;
    return true;
}

}  // namespace

bool archiveIdentity(const Folder& station, std::string* identity, std::string* error) {
    const Entry entry = entryOf(station, kArchiveIdFile);
    if (entry.kind == Entry::Kind::Other) {
        return notAFile(station, kArchiveIdFile, error);
    }
    if (entry.kind == Entry::Kind::Missing) {
        // Written whole under a name of its own, then put in place only if
        // no other run got there first.
        const std::string made = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const std::string draft = std::string(kArchiveIdFile) + '.' + made;
        if (!replaceDurably(station, draft, made + '\n', error)) {
            *error =
                station.path() + " has no archive identity yet, and none can be made: " + *error;
            return false;
        }
        std::string ignored;
        // The rename fails when another run's file already holds the name; that failure is
        // expected, and both runs then read whichever file landed first.
        renameDurably(station, draft, station, kArchiveIdFile, &ignored);
        if (!removeDurably(station, draft, error)) {
            return false;
        }
    }
    return readIdentity(station, identity, error);
}

}  // namespace ventaro::collect
