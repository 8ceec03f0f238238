#pragma once
#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// pilotrix-kitsim in a child process on its own pseudo-terminal, reached
// through a link in a fresh folder; ended and cleaned up on destruction.
class KitProcess {
public:
    explicit KitProcess(std::vector<std::string> extra = {}) {
        char tmpl[] = "/tmp/pilotrix-e2e-XXXXXX";
        dir = ::mkdtemp(tmpl);
        link = dir + "/kit";
        trace = dir + "/kit-trace.jsonl";
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> args = {KITSIM_PATH, "--link", link, "--trace", trace};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execv(KITSIM_PATH, argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !Exists(link); ++i) ::usleep(20000);
    }
    ~KitProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    bool Ready() const { return Exists(link); }
    // The kit goes away at once, as an unplugged adapter does.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    // Everything the kit received, in order (its trace's "to_kit" writes).
    std::string Received() const { return Traced("\"to_kit\""); }
    // Everything the kit sent, in order.
    std::string Sent() const { return Traced("\"from_kit\""); }
    std::string Traced(const std::string& direction) const {
        std::ifstream f(trace);
        std::string line, out;
        while (std::getline(f, line)) {
            if (line.find(direction) == std::string::npos) continue;
            auto h = line.find("\"hex\":\"");
            if (h == std::string::npos) continue;
            for (std::size_t i = h + 7; i + 1 < line.size() && line[i] != '"'; i += 2)
                out += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        return out;
    }
    static bool Exists(const std::string& p) {
        struct stat sb;
        return ::lstat(p.c_str(), &sb) == 0;
    }

    std::string dir, link, trace;

private:
    pid_t pid_ = -1;
};
