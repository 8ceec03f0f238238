#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// build/pilotrix as a separate process, as a script runs it.
struct ProcessOutcome {
    bool ended = false;     // by itself, before the time limit
    int status = -1;        // exit status, or 128 + signal
    bool signaled = false;  // killed by the signal, not ended by itself
    double seconds = 0;
    std::string out, err;
};

inline std::string SlurpFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using Env = std::map<std::string, std::optional<std::string>>;

// Sets each variable, or unsets it when empty; in a forked child.
inline void ApplyEnv(const Env& env) {
    for (const auto& [k, v] : env) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
}

// build/pilotrix started with these parameters and variables, its output
// where the test's goes; returns its pid.
inline pid_t LaunchPilotrix(const Env& env, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ApplyEnv(env);
        std::vector<char*> argv{const_cast<char*>(PILOTRIX_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PILOTRIX_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Whether `holds()` comes true within ms; asked every 20 ms.
template <class Pred>
inline bool WaitUntil(Pred holds, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        ::usleep(20000);
    }
    return true;
}

// How often `text` occurs in `s`.
inline std::size_t CountOf(const std::string& s, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
}

// Whether the file (a trace) holds `text` within ms.
inline bool WaitForText(const std::string& file, const std::string& text, int ms) {
    return WaitUntil([&] { return SlurpFile(file).find(text) != std::string::npos; }, ms);
}

// Whether the file holds `text` at least `count` times within ms.
inline bool WaitForCount(const std::string& file, const std::string& text, std::size_t count, int ms) {
    return WaitUntil([&] { return CountOf(SlurpFile(file), text) >= count; }, ms);
}

// Position of the first `what` after the first `from` in `s` (npos when
// either is missing).
inline std::size_t FindAfter(const std::string& s, const std::string& from, const std::string& what) {
    const std::size_t f = s.find(from);
    return f == std::string::npos ? std::string::npos : s.find(what, f);
}

// The processes whose environment holds `mark`: the program and whatever it
// started, also after they left its process group and were handed to init.
inline std::vector<pid_t> Marked(const std::string& mark) {
    std::vector<pid_t> found;
    DIR* d = ::opendir("/proc");
    if (!d) return found;
    while (const dirent* e = ::readdir(d)) {
        char* end;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        const std::string nul(1, '\0');
        const std::string env = nul + SlurpFile("/proc/" + std::string(e->d_name) + "/environ");
        if (env.find(nul + mark + nul) != std::string::npos) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return found;
}

inline std::string CommandLines(const std::vector<pid_t>& pids) {
    std::string s;
    for (pid_t p : pids) {
        std::string cmd = SlurpFile("/proc/" + std::to_string(p) + "/cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        s += std::to_string(p) + ": " + cmd + "\n";
    }
    return s;
}

// Whether the process has `path` open (one of its descriptors leads there).
inline bool HoldsOpen(pid_t pid, const std::string& path) {
    char want[PATH_MAX];
    if (!::realpath(path.c_str(), want)) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == want) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The program started with these parameters; env entries set a variable,
// or unset it when empty. stdout and stderr go to files, or stderr to a
// pseudo-terminal (raw, so what arrives is what was written).
class PilotrixRun {
public:
    PilotrixRun(const std::vector<std::string>& args, const Env& env, bool stderrTerminal = false) {
        char tmpl[] = "/tmp/pilotrix-run-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string outPath = dir_ + "/out", errPath = dir_ + "/err";
        int slave = -1;
        if (stderrTerminal && ::openpty(&master_, &slave, nullptr, nullptr, nullptr) == 0) {
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
            ::fcntl(master_, F_SETFL, O_NONBLOCK);
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        }
        // Closed by the exec: the constructor returns once the program
        // runs, so what the test then sees of the child is the program's.
        int exec[2] = {-1, -1};
        if (::pipe2(exec, O_CLOEXEC) != 0) exec[0] = exec[1] = -1;
        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A terminal has a type; the one of the test's own terminal, or
            // none at all, is no part of the case.
            if (stderrTerminal && env.count("TERM") == 0) ::setenv("TERM", "xterm", 1);
            ApplyEnv(env);
            int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(o, 1);
            ::dup2(slave >= 0 ? slave : e, 2);
            ::dup2(in, 0);
            std::vector<char*> argv{const_cast<char*>(PILOTRIX_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(PILOTRIX_BIN, argv.data());
            ::_exit(127);
        }
        if (exec[1] >= 0) ::close(exec[1]);
        if (exec[0] >= 0) {
            char b;
            while (::read(exec[0], &b, 1) < 0 && errno == EINTR) {
            }
            ::close(exec[0]);
        }
        if (slave >= 0) ::close(slave);
    }
    ~PilotrixRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (master_ >= 0) ::close(master_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    pid_t Pid() const { return pid_; }
    // Waits until it ends, at most limitMs after its start; then kills it.
    // Waits up to limitMs from now (a test may have run the program for a
    // while before it asks it to end).
    ProcessOutcome Wait(int limitMs) {
        ProcessOutcome r;
        int st = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (true) {
            drainTerminal();
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                r.ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.signaled = WIFSIGNALED(st);
        r.out = SlurpFile(dir_ + "/out");
        drainTerminal();
        r.err = master_ >= 0 ? terminal_ : SlurpFile(dir_ + "/err");
        return r;
    }

private:
    void drainTerminal() {
        char buf[4096];
        ssize_t n;
        while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0) terminal_.append(buf, std::size_t(n));
    }
    int master_ = -1;
    std::string terminal_;
    std::string dir_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
};

inline ProcessOutcome RunPilotrix(const std::vector<std::string>& args, const Env& env, int limitMs) {
    return PilotrixRun(args, env).Wait(limitMs);
}

// No display of any kind: what a CI machine or an ssh session has.
inline Env NoDisplay() {
    return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
}
