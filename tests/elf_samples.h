#pragma once
// Real ELF files for the tests, made by the binutils every Debian machine
// with g++ has, and what GNU objcopy makes of them.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace elfsamples {

// A file's bytes: the suite's own reader.
using testfiles::ReadFile;

inline void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline bool Run(const std::string& command) { return std::system((command + " 2>&1 >/dev/null").c_str()) == 0; }

// `n` bytes that differ from line to line.
inline std::string Pattern(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((i * 37 + seed * 11 + (i >> 3)) & 0xFF);
    return s;
}

// objcopy -I binary writes a relocatable object, which a kit cannot load
// as it is: marked an executable it stands for a program linked to the
// addresses its sections were given.
inline bool AsExecutable(const std::string& path) {
    std::string bytes = ReadFile(path);
    if (bytes.size() < 18 || bytes.compare(0, 4,
                                           "\x7f"
                                           "ELF") != 0)
        return false;
    const bool big = bytes[5] == 2;  // EI_DATA: ELFDATA2MSB
    bytes[big ? 16 : 17] = 0;
    bytes[big ? 17 : 16] = 2;  // e_type: ET_EXEC
    Put(path, bytes);
    return true;
}

struct Sample {
    const char* name;
    const char* what;
};

// static: a program of this machine linked by gcc without its library,
// ELF64 little-endian, with a build-id note, .rodata, .data and a .bss.
// bigendian: an ELF32 big-endian program made from objcopy's object: .data at 0x8000, a
// note, .text across the 64 KB boundary at 0x1FFF0 (S2 records; Intel HEX
// segment records).
// bigendian64: an ELF64 big-endian program from objcopy: a note below the
// .data that comes first in the file.
// above16mb: an ELF32 big-endian program with a section at 0x1000010 (S3
// records, Intel HEX linear records).
// linked: an ELF32 little-endian program linked by ld, its .data loaded at
// an address other than where it runs (the program headers say where), a
// .bss, an entry point above 64 KB.
inline const std::vector<Sample>& Samples() {
    static const std::vector<Sample> all = {
        {"static", "ELF64 LE program linked by gcc"},
        {"bigendian", "ELF32 BE program"},
        {"bigendian64", "ELF64 BE program"},
        {"above16mb", "ELF32 BE program above 16 MB"},
        {"linked", "ELF32 LE program with load addresses"},
    };
    return all;
}

// Makes the sample in `dir`; returns its path, "" when the tools failed.
inline std::string Make(const std::string& dir, const std::string& name) {
    const std::string elf = dir + "/" + name + ".elf";
    if (name == "static") {
        Put(dir + "/start.c",
            "static volatile int counter;\nint table[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};\n"
            "const char banner[] = \"kit program\";\n"
            "void _start(void) { for (;;) counter += table[counter % 9] + banner[0]; }\n");
        const bool ok =
            Run("cd '" + dir + "' && gcc -O1 -static -nostdlib -no-pie -Wl,--build-id -o '" + elf + "' start.c");
        return ok ? elf : "";
    }
    if (name == "bigendian") {
        Put(dir + "/data.bin", Pattern(300, 1));
        Put(dir + "/note.bin", Pattern(100, 2));
        Put(dir + "/text.bin", Pattern(70, 3));
        const bool ok =
            Run("cd '" + dir +
                "' && objcopy -I binary -O elf32-big --change-section-address .data=0x8000"
                " --add-section .note.kit=note.bin --set-section-flags .note.kit=alloc,load,contents,readonly"
                " --change-section-address .note.kit=0x200"
                " --add-section .text=text.bin --set-section-flags .text=alloc,load,contents,code"
                " --change-section-address .text=0x1FFF0 data.bin '" +
                elf + "'");
        return ok && AsExecutable(elf) ? elf : "";
    }
    if (name == "bigendian64") {
        Put(dir + "/data.bin", Pattern(300, 7));
        Put(dir + "/note.bin", Pattern(100, 8));
        const bool ok =
            Run("cd '" + dir +
                "' && objcopy -I binary -O elf64-big --change-section-address .data=0x7FF8"
                " --add-section .note.kit=note.bin --set-section-flags .note.kit=alloc,load,contents,readonly"
                " --change-section-address .note.kit=0x100 data.bin '" +
                elf + "'");
        return ok && AsExecutable(elf) ? elf : "";
    }
    if (name == "above16mb") {
        Put(dir + "/high.bin", Pattern(333, 4));
        const bool ok = Run("cd '" + dir +
                            "' && objcopy -I binary -O elf32-big --change-section-address .data=0x1000010"
                            " high.bin '" +
                            elf + "'");
        return ok && AsExecutable(elf) ? elf : "";
    }
    if (name == "linked") {
        Put(dir + "/prog.s",
            ".section .text\n.globl _start\n_start:\n  .fill 40, 1, 0x90\n"
            ".section .rodata,\"a\"\n  .ascii \"rodata across a 64 KB boundary\"\n"
            ".section .data,\"aw\"\n  .fill 37, 1, 0x55\n"
            ".section .bss,\"aw\",@nobits\n  .fill 64, 1, 0\n");
        Put(dir + "/prog.ld",
            "ENTRY(_start)\nSECTIONS {\n  .text 0x12345 : { *(.text) }\n  .rodata 0x1FFF8 : { *(.rodata) }\n"
            "  .data 0x123456 : AT(0x20100) { *(.data) }\n  .bss : { *(.bss) }\n}\n");
        const bool ok =
            Run("cd '" + dir + "' && as --32 prog.s -o prog.o && ld -m elf_i386 -T prog.ld prog.o -o '" + elf + "'");
        return ok ? elf : "";
    }
    if (name == "nothing") {  // an ELF file without a section: nothing to load
        Put(dir + "/none.bin", Pattern(16, 6));
        const bool ok = Run("cd '" + dir + "' && objcopy -I binary -O elf64-little -R .data none.bin '" + elf + "'");
        return ok && AsExecutable(elf) ? elf : "";
    }
    return "";
}

// What objcopy writes for the file: format "srec" or "ihex".
inline std::string Objcopy(const std::string& elf, const std::string& format, const std::string& out) {
    if (!Run("objcopy -O " + format + " '" + elf + "' '" + out + "'")) return "";
    return ReadFile(out);
}

// The lines of a file written with CR LF, without their ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace elfsamples
