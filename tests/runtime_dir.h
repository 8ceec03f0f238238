#pragma once
// Qt wants $XDG_RUNTIME_DIR, a folder of the user's own with mode 0700, and
// warns on stderr where it is missing. A test binary run outside a session
// (ctest from a shell without one, the test listing during the build) makes
// a private one for itself and the programs it starts, and removes it at
// its end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pilotrix::testing {

// True when `path` is a folder of this user with mode 0700, as Qt wants.
inline bool IsPrivateRuntimeDir(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// Sets $XDG_RUNTIME_DIR to a new private folder unless it names one already.
// Returns the folder made, or "" when the one given is kept.
inline std::string EnsurePrivateRuntimeDir() {
    if (IsPrivateRuntimeDir(std::getenv("XDG_RUNTIME_DIR"))) return "";
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/pilotrix-test-runtime.XXXXXX";
    if (!::mkdtemp(name.data())) return "";  // Qt then says why; the tests still run
    ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
    return name;
}

// Makes the folder at construction and removes it at the end of main, in
// the process that made it only (a forked child's exit leaves it alone).
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() : path_(EnsurePrivateRuntimeDir()), owner_(::getpid()) {}
    ~PrivateRuntimeDir() {
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::string path_;
    pid_t owner_;
};

}  // namespace pilotrix::testing
