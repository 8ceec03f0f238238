#include "serial/device_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace pilotrix {

namespace {

// "/dev/serial/by-id/x" -> "/dev/serial/by-id"; "x" -> "."; "/x" -> "/".
Bytes Parent(const Bytes& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == Bytes::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Bytes BaseName(const Bytes& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    return path.substr(slash == Bytes::npos ? 0 : slash + 1, end - (slash == Bytes::npos ? 0 : slash + 1));
}

bool IsFolder(const Bytes& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::unique_ptr<DeviceWatch> DeviceWatch::Start(EventLoop& loop, Bytes path, std::function<void()> maybeBack) {
    if (path.empty()) return nullptr;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<DeviceWatch> w(new DeviceWatch(loop, fd, std::move(path), std::move(maybeBack)));
    w->arm();
    if (w->wd_ < 0) return nullptr;
    return w;
}

DeviceWatch::DeviceWatch(EventLoop& loop, int fd, Bytes path, std::function<void()> maybeBack)
    : loop_(loop), fd_(fd), path_(std::move(path)), maybeBack_(std::move(maybeBack)) {
    watch_ = loop_.watchReadable(fd_, [this] { onEvents(); });
}

DeviceWatch::~DeviceWatch() {
    watch_.reset();  // the loop forgets the descriptor before it is closed
    ::close(fd_);
}

bool DeviceWatch::arm() {
    // Looking and watching are two steps: a folder on the way made or removed
    // between them (udev churning by-id, mkdir -p) sends its event to no one.
    // So look again once the watch is set, until look and watch agree.
    bool changed = false;
    for (int tries = 0; tries < 1000; ++tries) {
        Bytes folder = Parent(path_);
        Bytes next = BaseName(path_);
        while (!IsFolder(folder)) {
            const Bytes up = Parent(folder);
            if (up == folder) break;
            next = BaseName(folder);
            folder = up;
        }
        if (folder == folder_ && wd_ >= 0) return changed;
        const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
        if (wd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // gone since the look
            return changed;                                     // cannot be watched at all
        }
        if (wd_ >= 0 && wd != wd_) inotify_rm_watch(fd_, wd_);
        wd_ = wd;
        folder_ = std::move(folder);
        next_ = std::move(next);
        changed = true;
    }
    return changed;
}

void DeviceWatch::onEvents() {
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool named = false;
    bool rearm = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) rearm = true;  // events lost: look at everything again
            if (ev->wd != wd_) continue;                 // from a folder no longer watched
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) rearm = true;
            if (ev->len > 0 && next_ == ev->name) named = true;
        }
    }
    if (!named && !rearm) return;
    if (rearm) {
        if (wd_ >= 0) inotify_rm_watch(fd_, wd_);  // fails harmlessly when the kernel dropped it
        wd_ = -1;
    }
    // A folder on the way may have appeared, or the one watched gone: look
    // again from the top. The path may be complete by the time the new
    // watch is set, so it is looked at whenever its own folder is watched.
    arm();
    if (folder_ != Parent(path_) || next_ != BaseName(path_)) return;
    if (::access(path_.c_str(), F_OK) != 0) return;
    if (maybeBack_) maybeBack_();
}

}  // namespace pilotrix
