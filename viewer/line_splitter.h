// Received bytes cut into lines, however the reads chunked them.
//
// How it works: bytes collect until an LF; the line goes out without the LF and without a CR
// right before it. A line that arrives whole inside one chunk goes out as a view into that
// chunk, without a copy. A line that grows past kMaxLineBytes is not kept: the rest of it is
// dropped up to its LF, and it goes out once, empty and flagged, so the caller can count it.
// So memory stays within kMaxLineBytes whatever arrives, and a partial line waits for its LF
// for as long as it takes.
//
// Relies on: the standard library only.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace ventaro {

class LineSplitter {
  public:
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    // Calls onLine(std::string_view line, bool overlong) for every line the bytes complete.
    template <typename OnLine>
    void feed(std::string_view bytes, OnLine&& onLine) {
        while (!bytes.empty()) {
            const void* found = std::memchr(bytes.data(), '\n', bytes.size());
            if (found == nullptr) {
                keep(bytes);
                return;
            }
            const size_t end = size_t(static_cast<const char*>(found) - bytes.data());
            const std::string_view piece = bytes.substr(0, end);
            bytes.remove_prefix(end + 1);
            if (!partial_.empty() || overlong_) {
                keep(piece);
            }
            const std::string_view line = withoutCr(partial_.empty() ? piece : partial_);
            const bool overlong = overlong_ || line.size() > kMaxLineBytes;
            onLine(overlong ? std::string_view() : line, overlong);
            partial_.clear();
            overlong_ = false;
        }
    }

    size_t pendingBytes() const { return partial_.size(); }
    void clear();

  private:
    static std::string_view withoutCr(std::string_view line) {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }
    // Adds to the partial line, or gives it up when it would pass the bound.
    void keep(std::string_view bytes);

    std::string partial_;
    bool overlong_ = false;
};

}  // namespace ventaro
