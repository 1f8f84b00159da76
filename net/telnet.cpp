/*
 * Decodes a telnet byte stream into data and option events, escapes outgoing data, answers option
 * verbs, and builds and tracks the serial-port option's commands. TelnetDecoder::feed is a
 * byte-at-a-time state machine whose state_, verb_ and sub_ persist between calls, so a command
 * split across reads resumes where it stopped. TelnetOptions keeps one state per option for each
 * side: start() marks our requests Asked, and receive() turns the server's verbs into replies
 * appended to the caller's buffer. ComPortSettings::request marks each command it sends as
 * awaited, and receive() clears that flag when the answer arrives as the code plus 100.
 */
#include "net/telnet.h"

#include <algorithm>

namespace ventaro::net {

using namespace telnet;

bool TelnetDecoder::inSub() const {
    return state_ == State::SubOption || state_ == State::Sub || state_ == State::SubIac;
}

void TelnetDecoder::feed(std::span<const uint8_t> in, std::vector<uint8_t>* data,
                         std::vector<TelnetEvent>* events) {
    for (const uint8_t byte : in) {
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Iac;
                } else {
                    takeData(byte, data);
                }
                break;
            // IAC IAC is an escaped 0xFF data byte; any other byte after IAC is handed to
            // command().
            case State::Iac:
                if (byte == kIac) {
                    takeData(byte, data);
                    state_ = State::Data;
                } else {
                    command(byte, events);
                }
                break;
            // verb_ was stored by command() and this byte is its option, so IAC DO 3 yields a Do
            // event for option 3.
            case State::Verb: {
                const auto kind = verb_ == kWill   ? TelnetEvent::Kind::Will
                                  : verb_ == kWont ? TelnetEvent::Kind::Wont
                                  : verb_ == kDo   ? TelnetEvent::Kind::Do
                                                   : TelnetEvent::Kind::Dont;
                events->push_back({kind, byte, {}});
                state_ = State::Data;
                break;
            }
            // The first byte after IAC SB is the option; it counts toward subLength_ but is not
            // part of the payload.
            case State::SubOption:
                sub_ = {TelnetEvent::Kind::Sub, byte, {}};
                subLength_ = 1;
                state_ = State::Sub;
                break;
            case State::Sub:
                if (byte == kIac) {
                    state_ = State::SubIac;
                } else {
                    subByte(byte);
                }
                break;
            case State::SubIac:
                if (byte == kIac) {
                    subByte(byte);
                    state_ = State::Sub;
                } else {
                    // Anything but SE ends it too: the command after IAC still counts.
                    endSub(events);
                    if (byte != kSe) {
                        command(byte, events);
                    }
                }
                break;
        }
    }
}

void TelnetDecoder::takeData(uint8_t byte, std::vector<uint8_t>* data) {
    // In text mode a NUL right after CR is padding and is dropped, so CR NUL becomes CR; with CR
    // NUL NUL the second NUL is kept, because the first NUL already cleared afterCr_.
    const bool padding = textMode_ && afterCr_ && byte == 0;
    afterCr_ = byte == '\r';
    if (!padding) {
        data->push_back(byte);
    }
}

void TelnetDecoder::command(uint8_t byte, std::vector<TelnetEvent>* events) {
    // kWill through kDont are 251 to 254, so this range takes all four verbs and leaves the option
    // byte for the Verb state.
    if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = State::Verb;
    } else if (byte == kSb) {
        state_ = State::SubOption;
    } else {
        // NOP, go-ahead, a stray SE and the like carry nothing for us.
        state_ = State::Data;
    }
    static_cast<void>(events);
}

void TelnetDecoder::subByte(uint8_t byte) {
    // subLength_ counts every byte but the payload stops growing at kMaxSubnegotiation, so a long
    // subnegotiation is still measured while its memory stays bounded.
    ++subLength_;
    if (sub_.payload.size() < kMaxSubnegotiation) {
        sub_.payload.push_back(byte);
    }
}

void TelnetDecoder::endSub(std::vector<TelnetEvent>* events) {
    events->push_back(std::move(sub_));
    sub_ = {};
    subLength_ = 0;
    state_ = State::Data;
}

void appendEscaped(std::span<const uint8_t> data, std::vector<uint8_t>* out, bool textMode) {
    out->reserve(out->size() + data.size());
    for (const uint8_t byte : data) {
        out->push_back(byte);
        if (byte == kIac) {
            out->push_back(byte);
        } else if (textMode && byte == '\r') {
            out->push_back(0);
        }
    }
}

// Counts the input bytes whose whole escaped form fits in wireBytes. For data {0x41, 0xFF, 0x42}
// and wireBytes 2 it returns 1, because the doubled 0xFF would need wire bytes 2 and 3.
size_t escapedPrefix(std::span<const uint8_t> data, size_t wireBytes, bool textMode) {
    size_t wire = 0;
    size_t whole = 0;
    for (const uint8_t byte : data) {
        wire += byte == kIac || (textMode && byte == '\r') ? 2 : 1;
        if (wire > wireBytes) {
            break;
        }
        ++whole;
    }
    return whole;
}

namespace {

// Byte by byte: GCC 12 at -O3 takes a three-byte list inserted into an empty
// vector for an overflow.
void appendVerb(std::vector<uint8_t>* out, uint8_t verb, uint8_t option) {
    out->push_back(kIac);
    out->push_back(verb);
    out->push_back(option);
}

}  // namespace

bool TelnetOptions::wantedLocal(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool TelnetOptions::wantedRemote(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

// Builds five three-byte requests, 15 bytes in all. Each state is set to Asked, so a later WILL or
// DO from the server is taken as the answer and is not acknowledged again.
std::vector<uint8_t> TelnetOptions::start() {
    std::vector<uint8_t> out;
    for (const uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        us_[option] = State::Asked;
        appendVerb(&out, kWill, option);
    }
    for (const uint8_t option : {kBinary, kSuppressGoAhead}) {
        him_[option] = State::Asked;
        appendVerb(&out, kDo, option);
    }
    return out;
}

void TelnetOptions::refuseOnce(uint8_t verb, uint8_t option, std::vector<uint8_t>* reply) {
    // refused_ is set for good, so a server that repeats DO for an unwanted option gets one WONT
    // and then nothing.
    if (!refused_[option]) {
        refused_[option] = true;
        appendVerb(reply, verb, option);
    }
}

void TelnetOptions::receive(const TelnetEvent& event, std::vector<uint8_t>* reply) {
    const uint8_t option = event.option;
    switch (event.kind) {
        case TelnetEvent::Kind::Do:
            // A DO for an option we never offered gets at most one WONT. A DO for a wanted option
            // that is still No gets WILL. A DO answering our own Asked gets nothing, because the
            // WILL was already sent.
            if (us_[option] == State::No && !wantedLocal(option)) {
                refuseOnce(kWont, option, reply);
            } else if (us_[option] == State::No) {
                appendVerb(reply, kWill, option);
            }
            if (wantedLocal(option)) {
                us_[option] = State::Yes;
            }
            break;
        case TelnetEvent::Kind::Dont:
            // Only a change from Yes is acknowledged; a DONT answering our Asked just settles the
            // option as No, and localSettled then reports it settled.
            if (us_[option] == State::Yes) {
                appendVerb(reply, kWont, option);
            }
            us_[option] = State::No;
            break;
        case TelnetEvent::Kind::Will:
            // The same rules as for DO apply to the server's side: one DONT for an unwanted
            // option, DO for a wanted option still No, and silence for an answer to our DO.
            if (him_[option] == State::No && !wantedRemote(option)) {
                refuseOnce(kDont, option, reply);
            } else if (him_[option] == State::No) {
                appendVerb(reply, kDo, option);
            }
            if (wantedRemote(option)) {
                him_[option] = State::Yes;
            }
            break;
        case TelnetEvent::Kind::Wont:
            if (him_[option] == State::Yes) {
                appendVerb(reply, kDont, option);
            }
            him_[option] = State::No;
            break;
        case TelnetEvent::Kind::Sub:
            break;
    }
}

std::vector<uint8_t> comPortCommand(uint8_t command, std::span<const uint8_t> value) {
    // Command 1 with value {00 00 25 80} gives FF FA 2C 01 00 00 25 80 FF F0; any 0xFF inside the
    // value is doubled.
    std::vector<uint8_t> out{kIac, kSb, kComPort, command};
    appendEscaped(value, &out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

const char* comPortCommandName(uint8_t command) {
    switch (command) {
        case comport::kSetBaudRate:
            return "SET-BAUDRATE";
        case comport::kSetDataSize:
            return "SET-DATASIZE";
        case comport::kSetParity:
            return "SET-PARITY";
        case comport::kSetStopSize:
            return "SET-STOPSIZE";
        case comport::kSetControl:
            return "SET-CONTROL";
        case comport::kPurgeData:
            return "PURGE-DATA";
        default:
            return "?";
    }
}

namespace {

uint8_t parityCode(char parity) {
    switch (parity) {
        case 'O':
            return 2;
        case 'E':
            return 3;
        default:
            return 1;
    }
}

}  // namespace

std::vector<uint8_t> ComPortSettings::request(const plat::LineSettings& s) {
    // The rate goes most significant byte first, so 9600 is sent as 00 00 25 80.
    const auto baud = uint32_t(s.baud);
    const uint8_t rate[] = {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8),
                            uint8_t(baud)};
    const uint8_t size = uint8_t(s.dataBits);
    const uint8_t parity = parityCode(s.parity);
    const uint8_t stop = s.stopBits == 2 ? 2 : 1;
    const uint8_t control = comport::kNoFlowControl;
    std::vector<uint8_t> out;
    const auto add = [&](uint8_t command, std::span<const uint8_t> value) {
        const auto bytes = comPortCommand(command, value);
        out.insert(out.end(), bytes.begin(), bytes.end());
        awaited_[command] = true;
    };
    add(comport::kSetBaudRate, rate);
    add(comport::kSetDataSize, std::span(&size, 1));
    add(comport::kSetParity, std::span(&parity, 1));
    add(comport::kSetStopSize, std::span(&stop, 1));
    add(comport::kSetControl, std::span(&control, 1));
    return out;
}

void ComPortSettings::receive(const TelnetEvent& event) {
    // An answer carries the command code plus 100, so a payload starting with 101 answers
    // SET-BAUDRATE. Payloads starting with 100 or below, and other options, are ignored.
    if (event.kind != TelnetEvent::Kind::Sub || event.option != kComPort || event.payload.empty() ||
        event.payload[0] <= comport::kAnswerOffset) {
        return;
    }
    const size_t command = event.payload[0] - comport::kAnswerOffset;
    // Codes past the six slots, such as PURGE-DATA's answer 112, are dropped without touching
    // awaited_.
    if (command >= awaited_.size()) {
        return;
    }
    awaited_[command] = false;
    // Only a baud answer that carries all four rate bytes sets baud_, read back big-endian in the
    // same order it was sent.
    if (command == comport::kSetBaudRate && event.payload.size() >= 5) {
        const auto& p = event.payload;
        baud_ = int((uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 8) |
                    uint32_t(p[4]));
    }
}

bool ComPortSettings::awaiting() const {
    return std::any_of(awaited_.begin(), awaited_.end(), [](bool b) { return b; });
}

std::string ComPortSettings::unanswered() const {
    std::string names;
    for (size_t command = 0; command < awaited_.size(); ++command) {
        if (awaited_[command]) {
            names +=
                (names.empty() ? "" : ", ") + std::string(comPortCommandName(uint8_t(command)));
        }
    }
    return names;
}

}  // namespace ventaro::net
