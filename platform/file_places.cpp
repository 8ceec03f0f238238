#include "platform/file_places.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pilotrix {

namespace {

bool Exists(const Bytes& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

// The program runs from where CMake built it.
bool IsBuildTree(Bytes dir) {
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
        if (Exists(dir + "/CMakeCache.txt")) return true;
        std::size_t slash = dir.rfind('/');
        if (slash == Bytes::npos || slash == 0) break;
        dir.resize(slash);
    }
    return false;
}

// Folders a package manager or an administrator owns: a program installed
// there must not leave files beside itself, even when run by root.
bool IsSystemFolder(const Bytes& dir) {
    static constexpr const char* kSystem[] = {"/usr", "/bin", "/sbin", "/lib",  "/lib32", "/lib64",  "/libx32",
                                              "/opt", "/etc", "/boot", "/snap", "/nix",   "/var/lib"};
    for (const char* s : kSystem) {
        BytesView p(s);
        if (BytesView(dir).substr(0, p.size()) == p && (dir.size() == p.size() || dir[p.size()] == '/')) return true;
    }
    return false;
}

// A folder of PATH (~/.local/bin after an install with that prefix, say):
// a file left there could be taken for a command.
bool OnPath(const Bytes& dir) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    char* real = ::realpath(dir.c_str(), nullptr);
    const Bytes dirReal = real ? Bytes(real) : dir;
    std::free(real);
    for (BytesView rest(path); !rest.empty();) {
        const auto colon = rest.find(':');
        const Bytes entry(rest.substr(0, colon));
        rest = colon == BytesView::npos ? BytesView() : rest.substr(colon + 1);
        if (entry.empty() || entry[0] != '/') continue;
        if (entry == dir) return true;
        char* r = ::realpath(entry.c_str(), nullptr);
        const bool same = r && dirReal == r;
        std::free(r);
        if (same) return true;
    }
    return false;
}

// mkdir -p with the given mode for each folder it makes.
void MakeFolders(const Bytes& path, mode_t mode) {
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            Bytes part = path.substr(0, i);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return;
        }
}

}  // namespace

Bytes CaptureFolder(const Bytes& programPath) {
    std::size_t slash = programPath.rfind('/');
    if (slash == Bytes::npos) return ".";
    Bytes dir = TrimControls(programPath.substr(0, slash));
    if (dir.empty()) dir.push_back('/');  // the root; assigning "/" here trips a false -Wrestrict in GCC 12 at -O3
    if (::access(dir.c_str(), W_OK) == 0 && !OnPath(dir) && (IsBuildTree(dir) || !IsSystemFolder(dir))) return dir;

    // Only an absolute XDG_STATE_HOME counts; relative ones are ignored.
    Bytes state;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
        state = x;
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        state = Bytes(h) + "/.local/state";
    } else {
        return dir;  // nowhere better; the open will tell
    }
    Bytes folder = state + "/pilotrix";
    MakeFolders(folder, 0700);
    return folder;
}

}  // namespace pilotrix
