// A file written as the result of a transfer, replaced only by a whole result.
//
// How it works: the bytes go to "<name>.partial" in the same folder while the
// transfer runs, and commit() flushes it to disk and renames it to the chosen
// name, so a reader sees the old file (or none) or the new one, never a
// mixture, even after SIGKILL or a power cut. A transfer that ends early
// calls abandon() instead: an old file stays as it was and the partial file
// keeps what was received. A first download is no exception: a cut one under
// the chosen name would pass for a whole one with a header promising more.
// An existing device or pipe (/dev/full, a FIFO) is written in place.
//
// Every write, flush, sync and close is checked; the first failure is kept
// with the system's reason, later writes are refused, and commit() fails.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ventaro::plat {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False (error() says why) when the file cannot be created.
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // False once any write has failed.
    bool write(std::string_view bytes);
    // Makes the result durable and puts it under the chosen name.
    bool commit();
    // Ends without replacing anything; returns the file that holds what was
    // written: the partial file (a device or pipe is written in place).
    std::string abandon();
    // Ends without replacing anything and removes what was written (a device
    // or pipe keeps what it took): for a result worth nothing in part.
    void discard();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // True when an existing file is being replaced (it stays as it was until commit()).
    bool replacing() const { return replacing_; }
    const std::string& target() const { return target_; }
    const std::string& writingTo() const { return writing_; }

  private:
    void fail(int error);
    bool close();

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string writing_;
    std::string error_;
    bool replacing_ = false;
    bool inPlace_ = false;
};

// The partial file beside a target.
std::string partialPathFor(const std::string& target);

}  // namespace ventaro::plat
