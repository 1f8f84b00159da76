/*
 * Opens, reconfigures and closes the serial port held in the shared globals CommHandle and
 * ReadThread, with the line settings taken from the stored table indices. Any change to the port
 * is bracketed by TakePort and GivePort, so the read thread is idle while the handle is replaced.
 */
#include "serial/comm_port.h"

#include "platform/config_file.h"
#include "platform/file_names.h"
#include "platform/ui_services.h"
#include "serial/receive_thread.h"
#include "serial/serial_state.h"
#include "serial/terminal_view.h"

#include <chrono>
#include <thread>

namespace ventaro {
namespace {

// An index outside 0..N-1, such as -1 or N, returns the fallback entry, which must itself be in
// range.
template <size_t N>
const char* Entry(const std::array<const char*, N>& table, int index, int fallback) {
    return (index >= 0 && size_t(index) < N) ? table[size_t(index)] : table[size_t(fallback)];
}

void SetPanel(int panel, const QString& text) {
    if (View()) {
        View()->SetPanel(panel, text);
    }
}

constexpr uint32_t kReadTimeoutMs = 50;
// Longer than a whole read, so a read in progress has ended.
constexpr int kHandOverWaitMs = 100;
// A read never lasts longer than the records download's 1300 ms.
constexpr auto kThreadEndLimit = std::chrono::milliseconds(5000);

}  // namespace

const char* PortName(int index) {
    return Entry(kPortNames, index, kDefaultPortIndex);
}
const char* BaudRate(int index) {
    return Entry(kBaudRates, index, kDefaultBaudIndex);
}
const char* ParityLetter(int index) {
    return Entry(kParityLetters, index, kDefaultParityIndex);
}
const char* DataBits(int index) {
    return Entry(kDataBits, index, kDefaultBitsIndex);
}

// Stop bits are always 1. With entries "9600", "N" and "8" this gives "9600,N,8,1".
QString SettingsString() {
    return QStringLiteral("%1,%2,%3,1")
        .arg(QLatin1String(BaudRate(BaudIndex)), QLatin1String(ParityLetter(ParityIndex)),
             QLatin1String(DataBits(BitsIndex)));
}

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// PortReady is cleared before the wait, which is longer than one read, so the thread is suspended
// between reads.
void TakePort() {
    PortReady = 0;
    Sleep(kHandOverWaitMs);
    if (ReadThread) {
        ReadThread->Suspend();
    }
}

void GivePort() {
    if (ReadThread) {
        ReadThread->Resume();
    }
    PortReady = 1;
}

void OpenCommPort() {
    TakePort();
    // An open handle is purged and closed first, so reopening the same port works.
    if (CommHandle != plat::kNoPort) {
        plat::PurgeRxAbort(CommHandle);
        plat::ClosePort(CommHandle);
        CommHandle = plat::kNoPort;
    }
    const QString name = QLatin1String(PortName(PortIndex));
    plat::PortError error = plat::PortError::None;
    plat::PortHandle port =
        plat::OpenPort(plat::PathBytes(plat::PortDevice(name)).toStdString(), &error);
    if (port == plat::kNoPort) {
        SetPanel(0, QStringLiteral(" "));
        plat::Ui().MessageBox(
            QStringLiteral("Unable to open COM port.\r\n"
                           "The port may be in use or does not exist on your machine."),
            false);
        // After a failure the thread resumes, but PortReady stays 0 and CommHandle stays kNoPort.
        if (ReadThread) {
            ReadThread->Resume();
        }
        return;
    }
    CommHandle = port;
    plat::SetupComm(port, 8192, 1024);
    // The saved timeouts are put back by CloseCommPort; only the read-total constant is changed,
    // to 50 ms.
    plat::GetCommTimeouts(port, &SavedTimeouts);
    PortTimeouts.readTotalTimeoutConstant = kReadTimeoutMs;
    plat::SetCommTimeouts(port, PortTimeouts);
    SetPanel(0, name);
    // Settings are applied before GivePort, so the first read after the hand-over uses them.
    ApplyCommSettings();
    GivePort();
}

void ApplyCommSettings() {
    const QString mode = SettingsString();
    SetPanel(1, mode);
    // A mode string that fails to parse leaves the port's line settings as they were.
    if (auto settings = plat::ParseModeString(mode.toStdString())) {
        plat::ApplyLineSettings(CommHandle, *settings);
    }
}

void StopReadThread() {
    if (!ReadThread) {
        return;
    }
    // Resumed first, so a suspended thread can see the termination.
    ReadThread->Resume();
    ReadThread->Terminate();
    // Cut a read in progress short, then wait for the thread to be gone
    // before the port and the window it writes to go away.
    plat::PurgeRxAbort(CommHandle);
    if (ReadThread->WaitFor(kThreadEndLimit)) {
        delete ReadThread;
        TRead::FinishCaptureAtClose();
    } else {
        // If the thread does not end within five seconds, it is not deleted, but the pointer is
        // still dropped.
        ReadThread->CancelSyncs();
    }
    ReadThread = nullptr;
}

void CloseCommPort() {
    // A suspended thread is resumed and given time to run before StopReadThread.
    if (ReadThread && ReadThread->Suspended()) {
        ReadThread->Resume();
        Sleep(kHandOverWaitMs);
    }
    StopReadThread();
    if (CommHandle != plat::kNoPort) {
        plat::PurgeRxAbort(CommHandle);
        plat::SetCommTimeouts(CommHandle, SavedTimeouts);
        plat::ClosePort(CommHandle);
        // The descriptor number may be reused: never leave it behind.
        CommHandle = plat::kNoPort;
    }
    Sleep(kHandOverWaitMs);
}

}  // namespace ventaro
