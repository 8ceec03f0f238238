/*
 * Moves a file by trying an atomic rename first, then a hard link where the flag is unsupported,
 * and a copy where neither can work. Each way fails with EEXIST if the target exists, and the
 * deciding errno becomes the IoResult.
 */
#include "upload/rename.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

namespace pilotrix {

namespace {

int CopyExclusive(const Bytes& from, const Bytes& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        ::close(in);
        return e;
    }
    int err = 0;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // A write may take only part: with n 65536 and w 4096, the next starts at buf + 4096 with
        // 61440 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        if (err) break;
    }
    // The copy must be on disk before the original goes, or a crash could lose both.
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) {
        ::unlink(to.c_str());  // ours: created exclusively above
        return err;
    }
    if (::unlink(from.c_str()) != 0) return errno;  // the copy stays; so does the original
    return 0;
}

int Rename(const Bytes& from, const Bytes& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // A file system without the flag: a hard link cannot replace either.
        if (::link(from.c_str(), to.c_str()) != 0) {
            e = errno;
            // These two mean no link can be made here, so copying may still work; others, such as
            // EEXIST, are final.
            if (e != EXDEV && e != EPERM) return e;
        } else {
            ::unlink(from.c_str());
            return 0;
        }
    }
    if (e == EXDEV || e == EPERM) return CopyExclusive(from, to);
    return e;
}

}  // namespace

IoResult RenameNoReplace(const Bytes& from, const Bytes& to) {
    const int e = Rename(from, to);
    return e == 0 ? IoResult{} : IoResult::Failed(e, std::strerror(e));
}

}  // namespace pilotrix
