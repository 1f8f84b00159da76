// What Publish Session asks for, and the settings keep. The password comes
// from the environment or passwordFile, never from the settings.
#pragma once

#include <QString>

namespace ventaro {

struct PublishOptions {
    QString url;  // mqtt://[user@]host[:port][/prefix] or mqtts://...
    QString station;
    QString passwordFile;
    QString caFile;
};

}  // namespace ventaro
