// The telnet layer of a network port, as pure pieces over bytes: a decoder
// that splits what a server sends into data and option events, the doubling
// of 0xFF in what we send, the option negotiation, and the serial-line
// commands a port server takes (their codes and answers).
//
// Principles of operation:
// - Nothing here touches a socket or a clock: bytes in, data bytes, events
//   and bytes to send out. The socket transport around it is thin.
// - The decoder keeps its state between calls, so a command split across
//   two reads (IAC as the last byte of one) decodes as if it came whole.
// - Whatever a server sends, memory stays bounded: a subnegotiation keeps at
//   most kMaxSubnegotiation bytes (the rest is counted and dropped), and one
//   call gives no more events than it was given bytes.
// - Negotiation answers only a change of an option's state, and refuses an
//   option at most once, so a server that repeats itself forever gets a
//   bounded number of answers, never a loop.
#pragma once

#include "platform/transport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ventaro::net {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;
}  // namespace telnet

struct TelnetEvent {
    enum class Kind : uint8_t { Will, Wont, Do, Dont, Sub };
    Kind kind = Kind::Will;
    uint8_t option = 0;
    // Sub: the bytes between the option and IAC SE, undoubled (cut at the limit).
    std::vector<uint8_t> payload;
    bool operator==(const TelnetEvent&) const = default;
};

class TelnetDecoder {
  public:
    static constexpr size_t kMaxSubnegotiation = 64;

    // Appends the data bytes of `in` to *data and its option events to *events.
    void feed(std::span<const uint8_t> in, std::vector<uint8_t>* data,
              std::vector<TelnetEvent>* events);
    // Bytes taken into a subnegotiation that has not ended yet; 0 outside one.
    size_t openSubnegotiation() const { return inSub() ? subLength_ : 0; }
    // A server that does not send binary sends a bare CR as CR NUL: the NUL goes.
    void setTextMode(bool on) { textMode_ = on; }

  private:
    enum class State : uint8_t { Data, Iac, Verb, SubOption, Sub, SubIac };

    bool inSub() const;
    void command(uint8_t byte, std::vector<TelnetEvent>* events);
    void endSub(std::vector<TelnetEvent>* events);
    void subByte(uint8_t byte);

    void takeData(uint8_t byte, std::vector<uint8_t>* data);

    State state_ = State::Data;
    bool textMode_ = false;
    bool afterCr_ = false;
    uint8_t verb_ = 0;
    TelnetEvent sub_;
    size_t subLength_ = 0;
};

// `data` with every 0xFF doubled, appended to *out. In text mode (the server
// refused binary from us) a CR goes as CR NUL, as a bare CR must.
void appendEscaped(std::span<const uint8_t> data, std::vector<uint8_t>* out, bool textMode = false);
// How many bytes of `data` the first `wireBytes` of its escaped form carry whole.
size_t escapedPrefix(std::span<const uint8_t> data, size_t wireBytes, bool textMode = false);

// The options both sides agree on. We offer and ask for binary transmission
// and no go-ahead both ways, and offer the serial port option; everything
// else is refused.
class TelnetOptions {
  public:
    // What we ask for as the connection begins.
    std::vector<uint8_t> start();
    // Appends our answer to a verb from the server (often none) to *reply.
    void receive(const TelnetEvent& event, std::vector<uint8_t>* reply);
    // We send with this option on.
    bool local(uint8_t option) const { return us_[option] == State::Yes; }
    // The server sends with this option on.
    bool remote(uint8_t option) const { return him_[option] == State::Yes; }
    // Our offer of this option has had an answer, yes or no.
    bool localSettled(uint8_t option) const { return us_[option] != State::Asked; }
    // Our request that the server use this option has had an answer.
    bool remoteSettled(uint8_t option) const { return him_[option] != State::Asked; }

  private:
    enum class State : uint8_t { No, Yes, Asked };

    static bool wantedLocal(uint8_t option);
    static bool wantedRemote(uint8_t option);
    void refuseOnce(uint8_t verb, uint8_t option, std::vector<uint8_t>* reply);

    std::array<State, 256> us_{};
    std::array<State, 256> him_{};
    std::array<bool, 256> refused_{};
};

// The serial port option's commands (a server answers each with its code plus 100).
namespace comport {
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kAnswerOffset = 100;

inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kPurgeServerReceive = 1;
}  // namespace comport

// IAC SB COM-PORT-OPTION command value IAC SE, the value's 0xFF doubled.
std::vector<uint8_t> comPortCommand(uint8_t command, std::span<const uint8_t> value);
const char* comPortCommandName(uint8_t command);

// The line settings sent to a port server and the answers still awaited.
class ComPortSettings {
  public:
    // Rate, size, parity, stop bits and no flow control, each now awaited.
    std::vector<uint8_t> request(const plat::LineSettings& settings);
    // Takes a server's answer; anything else is ignored (line and modem
    // state notices included).
    void receive(const TelnetEvent& event);
    bool awaiting() const;
    // The commands not answered yet, by name ("SET-CONTROL").
    std::string unanswered() const;
    // The rate the server said it set; nullopt before an answer.
    std::optional<int> answeredBaud() const { return baud_; }

  private:
    std::array<bool, 6> awaited_{};
    std::optional<int> baud_;
};

}  // namespace ventaro::net
