// Which archive a station's folder is, whatever its name or its machine: a
// random UUID in DIR/NAME/archive-id, made the first time it is needed and
// never changed afterwards. A database knows a station's tables by it, so
// two folders that happen to share a station name are never taken for one.
//
// A copy of the folder is the same archive; a new folder (another machine,
// a station collected afresh) is another one, even under the same name.
#pragma once

#include "collect/archive_files.h"

#include <string>

namespace ventaro::collect {

inline constexpr char kArchiveIdFile[] = "archive-id";

// The archive's identity, made now when the folder has none. Two runs that
// make it at once end with the same one: the first file in place wins and
// both read it back. One that is not a UUID this program wrote is an error.
bool archiveIdentity(const Folder& station, std::string* identity, std::string* error);

}  // namespace ventaro::collect
