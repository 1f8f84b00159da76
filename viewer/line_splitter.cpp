#include "viewer/line_splitter.h"

namespace ventaro {

void LineSplitter::keep(std::string_view bytes) {
    if (overlong_) {
        return;
    }
    // One byte of slack for the CR that the LF will strip.
    if (partial_.size() + bytes.size() > kMaxLineBytes + 1) {
        overlong_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        return;
    }
    partial_.append(bytes);
}

void LineSplitter::clear() {
    partial_.clear();
    overlong_ = false;
}

}  // namespace ventaro
