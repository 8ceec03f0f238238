#pragma once
#include <vector>

#include "platform/main_view.h"

namespace pilotrix {

// The main window's controls as laid out at start: caption, hint and
// initial state. Both the Qt window and the simulation start from here.
struct CtlSpec {
    Ctl id;
    const char* caption;  // "" for none
    const char* hint;     // "" for none
    bool enabled;
};
const CtlSpec& SpecOf(Ctl c);

// Drop-down list items.
const std::vector<const char*>& ItemsOf(Ctl c);

inline constexpr const char* kInitialPanels[4] = {"Disconnected", "0", "max=500", ""};
inline constexpr int kPanelWidths[3] = {200, 60, 70};

struct FileFilter {
    const char* description;
    const char* patterns;  // ';'-separated
};
// One-based index in the dialog; entry 0 unused.
inline constexpr FileFilter kFileFilters[7] = {
    {"", ""},
    {"8-Bit Tools : Linker output file", "*.hex"},
    {"16-Bit Tools : Load module conv", "*.cnv;*.mhx"},
    {"32-Bit Tools : Load module conv.", "*.cnv;*.mhx"},
    {"Symbol information", "*.sym"},
    {"All files", "*"},      // every file, with or without a dot
    {"ELF files", "*.elf"},  // the linker's output, downloaded as its records
};
inline constexpr int kFileFilterCount = 6;

}  // namespace pilotrix
