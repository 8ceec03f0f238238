#pragma once
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

// A file's whole content as bytes ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

}  // namespace testfiles
