#pragma once
#include <cerrno>
#include <utility>

#include "platform/bytes.h"

namespace pilotrix {

// How an operation on a port or a file ended: error 0 when it worked, else
// the errno and one line that tells a user why, ready to show.
struct [[nodiscard]] IoResult {
    int error = 0;
    Bytes text;

    explicit operator bool() const { return error == 0; }
    static IoResult Failed(int error, Bytes text) { return {error != 0 ? error : EIO, std::move(text)}; }
};

}  // namespace pilotrix
