#pragma once
#include <fcntl.h>

#include <chrono>
#include <csignal>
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
    bool ended = false;  // by itself, before the time limit
    int status = -1;     // exit status, or 128 + signal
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

// The program started with these parameters; env entries set a variable,
// or unset it when empty. stdout and stderr go to files.
class PilotrixRun {
public:
    PilotrixRun(const std::vector<std::string>& args, const Env& env) {
        char tmpl[] = "/tmp/pilotrix-run-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string outPath = dir_ + "/out", errPath = dir_ + "/err";
        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [k, v] : env) {
                if (v)
                    ::setenv(k.c_str(), v->c_str(), 1);
                else
                    ::unsetenv(k.c_str());
            }
            int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::dup2(in, 0);
            std::vector<char*> argv{const_cast<char*>(PILOTRIX_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(PILOTRIX_BIN, argv.data());
            ::_exit(127);
        }
    }
    ~PilotrixRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Waits until it ends, at most limitMs after its start; then kills it.
    ProcessOutcome Wait(int limitMs) {
        ProcessOutcome r;
        int st = 0;
        while (true) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                r.ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() - start_ > std::chrono::milliseconds(limitMs)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = SlurpFile(dir_ + "/out");
        r.err = SlurpFile(dir_ + "/err");
        return r;
    }

private:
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
