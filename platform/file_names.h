// File names as the bytes the system gave, carried in a QString.
//
// How it works: a Linux file name is any byte string, and Qt decodes and
// encodes names as UTF-8, turning bytes that are not UTF-8 into U+FFFD for
// good. PathFromBytes decodes strict UTF-8 and takes every byte of a sequence
// that is not valid as a lone surrogate U+DC80 + byte; PathBytes encodes back,
// a lone surrogate in that range as its byte again. So a name goes through a
// QString and comes out as the same bytes, and a valid UTF-8 name is the text
// it always was. Such a QString must not reach QFile, QFileInfo or QSaveFile
// (their encoding drops the escapes): open the bytes with the POSIX calls.
#pragma once

#include <QByteArray>
#include <QString>

namespace ventaro::plat {

QString pathFromBytes(const QByteArray& bytes);
QByteArray pathBytes(const QString& path);
// Whether something is there (a link is followed), as QFileInfo::exists
// says for names it can encode.
bool pathExists(const QString& path);

}  // namespace ventaro::plat
