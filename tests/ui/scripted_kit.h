#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A kit played by the test on a pseudo-terminal: a thread reads what the
// program sends and answers each byte through `answer` at once (the way a
// USB kit answers within a fraction of a millisecond). The program reaches
// it as `device`.
class ScriptedKit {
public:
    using Answer = std::function<std::string(char byte)>;
    explicit ScriptedKit(Answer answer) : answer_(std::move(answer)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        device = ::ptsname(master_);
        // Held open so the master never reads as hung up between the
        // program's opens.
        slave_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedKit() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    bool Ready() const { return slave_ >= 0; }
    std::string Received() {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }
    // Sends bytes of its own, as the kit would unasked.
    void Send(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // Sends all of `bytes`, waiting while the program does not read, until
    // `stop` is set (false then). From then on the line does not block:
    // Send may write only part of its bytes.
    bool SendAll(const std::string& bytes, const std::atomic<bool>& stop) {
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        for (std::size_t done = 0; done < bytes.size();) {
            if (stop) return false;
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string device;

private:
    void Run() {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::string reply;
            {
                std::lock_guard<std::mutex> l(m_);
                received_.append(buf, static_cast<std::size_t>(n));
            }
            for (ssize_t i = 0; i < n; ++i) reply += answer_(buf[i]);
            if (!reply.empty()) Send(reply);
        }
    }

    Answer answer_;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string received_;
    std::thread thread_;
};
