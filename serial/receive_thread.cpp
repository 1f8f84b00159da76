/*
 * Runs the link's read loop and shows what it reads. Execute polls the shared port and feeds each
 * block through FilterBlock into DisplayText and HexText. In terminal mode the text is handed to
 * the main thread through Synchronize; in a capture it is appended to CaptureBuffer. A capture
 * ends in FinishCapture, which writes the file, returns to terminal mode and queues the on-screen
 * notice. All of these share global state such as CaptureMode, CaptureBuffer, DisplayText and
 * HexColumn.
 */
#include "serial/receive_thread.h"

#include "platform/file_names.h"
#include "platform/ui_services.h"
#include "serial/serial_state.h"
#include "serial/terminal_view.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace ventaro {
namespace {

constexpr auto kNotReadyPause = std::chrono::milliseconds(20);
constexpr auto kFailedReadPause = std::chrono::milliseconds(50);
constexpr size_t kCaptureShownChars = 9999;
constexpr size_t kAsciiShortCapture = 80;

void YieldProcessor() {
    std::this_thread::yield();
}

bool Capturing() {
    // Any mode other than Terminal counts as a capture.
    return CaptureMode.load() != CaptureKind::Terminal;
}

// Writes what the capture holds. Only a capture that ended as it should
// (the instrument fell silent) replaces an existing file; any other end
// leaves it alone, and what came stays in the partial file beside it. A lost
// device gets no end mark, so the cut program is never taken for a whole one.
CaptureEnd WriteCaptureFile(CaptureEnd end) {
    // Cleared first, so TellCaptureEnd never reports an earlier capture's error, even when there
    // is no output file.
    CaptureError.clear();
    CaptureKeptIn.clear();
    if (!CaptureOutput) {
        return end;
    }
    plat::OutputFile& out = *CaptureOutput;
    out.Write(CaptureBuffer);
    if (end != CaptureEnd::DeviceLost) {
        out.Write(std::string_view("\0", 1));
    }
    if (end == CaptureEnd::Written) {
        out.Commit();
    } else {
        // The partial file's name is reported only when an existing file is being replaced.
        // Otherwise CaptureKeptIn stays empty, and the notice says the target itself keeps the
        // data.
        const std::string kept = out.Abandon();
        if (out.Replacing()) {
            CaptureKeptIn = kept;
        }
    }
    CaptureError = out.Error();
    // A failed write overrides whatever end was passed in.
    if (out.Failed()) {
        end = CaptureEnd::WriteFailed;
        CaptureKeptIn = out.Replacing() ? out.WritingTo() : std::string();
    }
    CaptureOutput.reset();
    return end;
}

// The window's word on a capture that did not end as it should.
void TellCaptureEnd(CaptureEnd end, const QString& target) {
    const QString error = QString::fromLocal8Bit(CaptureError.c_str());
    const QString kept =
        CaptureKeptIn.empty()
            ? QStringLiteral("%1 keeps what was received.").arg(target)
            : QStringLiteral("%1 is unchanged; what was received is in %2.")
                  .arg(target, plat::PathFromBytes(QByteArray::fromStdString(CaptureKeptIn)));
    switch (end) {
        case CaptureEnd::WriteFailed:
            plat::Ui().MessageBox(
                QStringLiteral("The program could not be written to %1: %2.").arg(target, error),
                false);
            break;
        case CaptureEnd::DeviceLost:
            plat::Ui().MessageBox(
                QStringLiteral("The port's device went away during the capture.\r\n") + kept,
                false);
            break;
        case CaptureEnd::Stopped:
            plat::Ui().MessageBox(QStringLiteral("Capture stopped. ") + kept, false);
            break;
        case CaptureEnd::Written:
            break;
    }
}

// The capture's first characters into DisplayText, for the terminal.
void CopyCaptureForDisplay() {
    // Taking the smallest of the three limits leaves room for the zero. For example, 12000
    // captured bytes with a 10000-byte DisplayText copies 9999.
    size_t length = std::min({CaptureBuffer.size(), kCaptureShownChars, DisplayText.size() - 1});
    std::memcpy(DisplayText.data(), CaptureBuffer.data(), length);
    DisplayText[length] = '\0';
    // Swapping with an empty string frees the buffer's storage, not only its contents.
    std::string().swap(CaptureBuffer);
}

void EndCaptureOnScreen() {
    NotifyTransferActivity();
    if (TerminalView* view = View()) {
        view->SetTerminalEnabled(true);
        view->SetPanel(2, QStringLiteral(" "));
    }
    ShowReceived();
}

}  // namespace

int CaptureIdleLimit(int captureMode, size_t capturedLength) {
    // An ASCII capture of 50 characters waits through 150 empty reads, while one of 81 characters,
    // or any other mode, waits through 10.
    if (captureMode == int(CaptureKind::AsciiCapture) && capturedLength <= kAsciiShortCapture) {
        return 150;
    }
    return 10;
}

TRead::TRead(bool createSuspended) {
    if (createSuspended) {
        Suspend();
    }
    // The sync work is posted to qApp so RunPendingSync runs on the main thread; ReadThread is
    // checked because it may be null when the post runs.
    SetWaker([] {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (ReadThread) {
                    ReadThread->RunPendingSync();
                }
            },
            Qt::QueuedConnection);
    });
}

void TRead::Execute() {
    // Each run starts the hex text at column 0.
    HexColumn = 0;
    int emptyReads = 0;
    while (!Terminated()) {
        CheckHold();
        // Checked again because CheckHold can return only for the thread to end.
        if (Terminated()) {
            break;
        }
        const plat::PortHandle port = CommHandle.load();
        if (PortReady.load() == 0 || port == plat::kNoPort) {
            Pause(kNotReadyPause);
            continue;
        }
        if (Capturing() && StopRequested()) {
            FinishCapture(CaptureEnd::Stopped);
            continue;
        }
        size_t count = 0;
        bool ok = plat::ReadPort(port, ReceiveBlock.data(), kReadSize, &count);
        // In a capture, a failed empty read means the device is gone. In terminal mode the same
        // read reaches HandleRead, does nothing there, and is followed by the pause.
        if (!ok && count == 0 && Capturing()) {
            FinishCapture(CaptureEnd::DeviceLost);  // no more of the program will come
            continue;
        }
        HandleRead(count, emptyReads);
        if (!ok && count == 0) {
            Pause(kFailedReadPause);
        }
    }
}

void TRead::HandleRead(size_t count, int& emptyReads) {
    const CaptureKind mode = CaptureMode.load();
    if (count > 0) {
        if (mode != CaptureKind::Terminal) {
            emptyReads = 0;
        }
        FilterReceived(count);
        return;
    }
    if (mode == CaptureKind::Terminal) {
        return;
    }
    ++emptyReads;
    // The count must exceed the limit: with 10, the 11th empty read in a row writes the file.
    if (emptyReads > CaptureIdleLimit(int(mode), CaptureBuffer.size())) {
        FinishCapture(CaptureEnd::Written);
        emptyReads = 0;
    }
}

void TRead::FilterReceived(size_t count) {
    BytesReceived += uint32_t(count);
    const CaptureKind mode = CaptureMode.load();
    // No yield per byte: a preemptive scheduler needs none, and here each one
    // is a system call that made a 115200-baud stream cost a third of a core.
    FilterBlock(std::span(ReceiveBlock.data(), std::min(count, kReadSize)), HexView.load() == 1,
                mode, HexColumn, DisplayText, HexText);
    if (mode != CaptureKind::Terminal) {
        // TextLength cuts at the first zero, so bytes after a zero never reach the capture.
        CaptureBuffer.append(DisplayText.data(), TextLength(DisplayText));
        const uint32_t received = BytesReceived.load();
        // `received` is captured by value, so the panel shows the count as it stood after this
        // block.
        Synchronize([received] {
            if (View()) {
                View()->SetPanel(2, QStringLiteral("Bytes Rcv'd: %1").arg(received));
            }
        });
    } else {
        Synchronize([] { ShowReceived(); });
    }
    YieldProcessor();
}

void TRead::FinishCapture(CaptureEnd how) {
    // The target is read before WriteCaptureFile resets CaptureOutput.
    const QString target =
        CaptureOutput ? plat::PathFromBytes(QByteArray::fromStdString(CaptureOutput->Target()))
                      : QString();
    const CaptureEnd end = WriteCaptureFile(how);
    LastCaptureEnd = end;
    // The capture's start is copied into DisplayText before the mode returns to Terminal;
    // EndCaptureOnScreen then shows it.
    CopyCaptureForDisplay();
    CaptureMode = CaptureKind::Terminal;
    // The beep rides on the same hand-off: the desktop's beep belongs to the main thread.
    Synchronize([end, target] {
        EndCaptureOnScreen();
        plat::Ui().Beep();
        TellCaptureEnd(end, target);
    });
}

void TRead::FinishCaptureAtClose() {
    if (!Capturing()) {
        return;
    }
    // Closing ends a capture quietly: no beep, no notice and no display copy, and the buffer is
    // freed.
    LastCaptureEnd = WriteCaptureFile(CaptureEnd::Stopped);
    std::string().swap(CaptureBuffer);
    CaptureMode = CaptureKind::Terminal;
    NotifyTransferActivity();
}

void ShowReceived() {
    if (TerminalView* view = View()) {
        // HexView 0 shows plain text; any other value shows hex.
        if (HexView.load() == 0) {
            view->ShowReceivedText(std::string_view(DisplayText.data(), TextLength(DisplayText)));
        } else {
            view->ShowReceivedText(std::string_view(HexText.data(), TextLength(HexText)));
        }
    }
    plat::Ui().SetCursor(plat::ScreenCursor::Default);
    plat::Ui().ProcessEvents();
}

void ShowAsReceived(std::span<const uint8_t> bytes) {
    TerminalView* view = View();
    if (!view) {
        return;
    }
    const bool hex = HexView.load() == 1;
    // Local buffers leave DisplayText and HexText alone, but HexColumn is shared, so hex lines
    // continue where the port's left off.
    std::vector<char> display(kDisplayTextSize);
    std::vector<char> hexText(kHexTextSize);
    while (!bytes.empty()) {
        const auto block = bytes.first(std::min(bytes.size(), kReadSize));
        bytes = bytes.subspan(block.size());
        const FilteredBlock shown =
            FilterBlock(block, hex, CaptureKind::Terminal, HexColumn, display, hexText);
        // The returned lengths are used here, so a zero byte does not cut the text as TextLength
        // would.
        view->ShowReceivedText(hex ? std::string_view(hexText.data(), shown.hexLength)
                                   : std::string_view(display.data(), shown.displayLength));
    }
}

void Memo1KeyPress(char& key) {
    // 0x02 and '?' are cleared to zero and never sent; every other key goes to the port as one
    // byte.
    if (key == 0x02 || key == '?') {
        key = 0;
        plat::Ui().Beep();
        return;
    }
    plat::TransmitCommChar(CommHandle, static_cast<uint8_t>(key));
}

}  // namespace ventaro
