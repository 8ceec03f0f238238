#pragma once
// Tests of what a normal user meets when a file's permissions shut them
// out. CI runs as root, whom permissions do not stop: there, while a
// PermissionsApply lives, this thread gives up the two capabilities that
// let root past them, so open() answers as it would a normal user who
// owns the file. (access() still answers as root: it checks the real
// user with every capability the process holds.)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class PermissionsApply {
public:
    PermissionsApply() {
        if (::geteuid() != 0) {
            apply_ = true;
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct fewer[2] = {saved_[0], saved_[1]};
        fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, fewer) == 0;
        apply_ = dropped_;
    }
    ~PermissionsApply() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

    // False only for root when the capabilities could not be given up.
    bool Apply() const { return apply_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};  // 0: this thread
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool apply_ = false;
};
