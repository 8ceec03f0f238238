#include <iostream>
#include <string>
#include <vector>

#include "tools/kitsim/options.h"
#include "tools/kitsim/pty_runner.h"

int main(int argc, char** argv) {
    using namespace pilotrix::kitsim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    ParseOutcome parsed = parseOptions(args);
    if (!parsed.options) {
        std::cerr << "pilotrix-kitsim: " << parsed.error << "\n(see --help)\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << usage();
        return 0;
    }
    return runOnPty(*parsed.options, std::cout, std::cerr);
}
