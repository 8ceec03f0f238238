#pragma once
// ser2net, the network's serial server, started for a test on 127.0.0.1
// with a configuration the test writes: one telnet(rfc2217) accepter and
// one raw tcp accepter in front of a device. Stopped on destruction.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

class Ser2netProcess {
public:
    static constexpr const char* kPath = "/usr/sbin/ser2net";

    explicit Ser2netProcess(const std::string& device) : device_(device) {
        char tmpl[] = "/tmp/pilotrix-ser2net-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        rfcPort = FreePort();
        tcpPort = FreePort();
        config_ = dir_ + "/ser2net.yaml";
        std::ofstream(config_) << "connection: &kit\n"
                               << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort << "\n"
                               << "  connector: serialdev," << device_ << ",9600n82,local\n"
                               << "connection: &kitraw\n"
                               << "  accepter: tcp,127.0.0.1," << tcpPort << "\n"
                               << "  connector: serialdev," << device_ << ",9600n82,local\n";
        Start();
    }
    ~Ser2netProcess() {
        Stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    static bool Installed() { return ::access(kPath, X_OK) == 0; }
    // Listening on both ports.
    bool Ready() const { return ready_; }
    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort); }
    std::string TcpUrl() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort); }

    void Start() {
        if (pid_ > 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int log = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(log, 1);
            ::dup2(log, 2);
            // -n: in the foreground, -u: no UUCP locks, -P: a pid file of its own.
            ::execl(kPath, kPath, "-n", "-u", "-c", config_.c_str(), "-P", (dir_ + "/pid").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ready_ = false;
        for (int i = 0; i < 250 && !ready_; ++i) {
            ready_ = Listening(rfcPort) && Listening(tcpPort);
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // SIGKILL: the connections are reset, as when the lab's host dies.
    void Kill() { Stop(SIGKILL); }
    void Stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        ready_ = false;
    }
    std::string Log() const {
        std::ifstream f(dir_ + "/log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    // A port no one listens on now.
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }
    // Whether something listens on 127.0.0.1:port (from the kernel's table,
    // so that asking opens no connection to the device).
    static bool Listening(int port) {
        std::ifstream f("/proc/net/tcp");
        std::string line;
        char want[16];
        std::snprintf(want, sizeof want, "0100007F:%04X", port);
        while (std::getline(f, line))
            if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
        return false;
    }

    int rfcPort = 0, tcpPort = 0;

private:
    std::string device_, dir_, config_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
