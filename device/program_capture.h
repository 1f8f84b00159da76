// Get Pgm and Get ASCII Pgm: the window asks for the file (or the command
// line names it); a job on the link's I/O thread runs the handshake, opens
// the file and starts the capture, then returns; the I/O thread's reads fill
// the capture and write the file once the instrument has fallen silent.
#pragma once

#include "device/transfer.h"
#include "serial/link.h"
#include "serial/receive_filter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace ventaro {

struct CaptureRequest {
    QString title;
    QString refusal;
    CaptureKind mode;
    uint8_t requestByte;
};

CaptureRequest getPgmRequest();
CaptureRequest getAsciiPgmRequest();
// Window's thread: the file dialog, then the check that the file can be
// written; nullopt (the user told where there is something to tell) with
// *outcome saying why when the capture must not start.
std::optional<QString> chooseCaptureFile(Link& link, const CaptureRequest& request,
                                         TransferOutcome* outcome);
// I/O thread: the handshake and the start of the capture into path; Done
// once it has started.
TransferOutcome startCapture(Link& link, const CaptureRequest& request, const QString& path);
// Window's thread: startCapture() as a transfer of the link, waiting for it.
TransferOutcome startCaptureAndWait(Link& link, const CaptureRequest& request, const QString& path);

inline constexpr size_t kCaptureBufferSize = 20000;

}  // namespace ventaro
