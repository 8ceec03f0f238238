#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

// A file's whole content as bytes ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// `n` lines of S-records, CR LF ended: n - 1 data records of 16 bytes at
// address 0, then the end record; a program file that passes the
// download's check, for tests whose point is not the file.
inline std::string SRecordLines(int n) {
    std::string s;
    for (int i = 1; i < n; ++i) s += "S1130000000102030405060708090A0B0C0D0E0F74\r\n";
    return s + "S9030000FC\r\n";
}

inline bool Exists(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

// A full disk under a regular file that this process has open: each of
// its descriptors on `path` is swapped for one on /dev/full, so every later
// write fails with "no space left" (ENOSPC). False when none was open.
// Puts `fd` (dup'd) in place of every descriptor this process has open on
// `what`: a test's way to swap what lies behind a program's descriptor.
inline bool PutInPlaceOf(const std::string& what, int fd) {
    struct stat want;
    if (::stat(what.c_str(), &want) != 0) return false;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        int n = std::atoi(e->d_name);
        struct stat sb;
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || n == ::dirfd(d) || n == fd || ::fstat(n, &sb) != 0) continue;
        if (sb.st_dev != want.st_dev || sb.st_ino != want.st_ino) continue;
        if (::dup3(fd, n, O_CLOEXEC) == n) found = true;
    }
    ::closedir(d);
    return found;
}

inline bool MakeDiskFull(const std::string& path) {
    struct stat want;
    if (::stat(path.c_str(), &want) != 0) return false;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        struct stat sb;
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == ::dirfd(d) || ::fstat(fd, &sb) != 0) continue;
        if (sb.st_dev != want.st_dev || sb.st_ino != want.st_ino) continue;
        int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) break;
        if (::dup3(full, fd, O_CLOEXEC) == fd) found = true;
        ::close(full);
    }
    ::closedir(d);
    return found;
}

}  // namespace testfiles
