#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/event_loop.h"

namespace pilotrix {

// Tells when a device path may have appeared: its name was created or moved
// into its folder, or changed its permissions there (udev gives a new node
// its group a moment after the kernel made it). The path may be a link, as
// in /dev/serial/by-id; folders missing on the way (udev removes an empty
// by-id) are waited for too. inotify through the event loop: nothing runs
// while nothing changes in the folder watched.
class DeviceWatch {
public:
    // Null when inotify cannot be used.
    static std::unique_ptr<DeviceWatch> Start(EventLoop& loop, Bytes path, std::function<void()> maybeBack);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    const Bytes& Path() const { return path_; }
    // The folder watched now: the deepest one on the path that exists.
    const Bytes& Folder() const { return folder_; }

private:
    DeviceWatch(EventLoop& loop, int fd, Bytes path, std::function<void()> maybeBack);
    // Watches the deepest existing folder on the path; true when that changed.
    bool arm();
    void onEvents();

    EventLoop& loop_;
    int fd_;
    int wd_ = -1;
    Bytes path_;
    Bytes folder_;
    Bytes next_;  // the name under folder_ on the way to path_
    std::function<void()> maybeBack_;
    std::unique_ptr<FdWatch> watch_;
};

}  // namespace pilotrix
