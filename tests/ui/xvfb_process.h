#pragma once
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A virtual X server of its own (Xvfb picks a free display number and tells
// it through -displayfd); killed on destruction.
class XvfbProcess {
public:
    static bool Installed() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

    explicit XvfbProcess(std::vector<std::string> extra = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
            int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            int r = ::poll(&p, 1, 10000);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            ssize_t n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~XvfbProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool Ready() const { return !display.empty(); }

    std::string display;  // ":N"

private:
    pid_t pid_ = -1;
};

// A display number that no X server serves: no lock file, no socket in the
// file system, none in the abstract namespace.
inline std::string DisplayWithoutServer() {
    std::ifstream f("/proc/net/unix");
    const std::string sockets((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (int n = 700 + ::getpid() % 3000;; ++n) {
        const std::string x = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
        if (::stat(x.c_str(), &st) == 0) continue;
        if (sockets.find(x + "\n") != std::string::npos) continue;
        return ":" + std::to_string(n);
    }
}
