// vantorel-cli: see cli/cli.h.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    vantorel::platform::PrepareConsoleOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vantorel::cli::Run(
        args, {std::cout, std::cerr, std::cin, vantorel::platform::StandardInputIsTerminal()});
}
