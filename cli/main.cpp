// vantorel-cli: see cli/cli.h.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/console.h"

// The Console built below holds references to its streams, so the session that supplies the input
// has to stay alive until Run returns.
int main(int argc, char** argv) {
    vantorel::platform::ConsoleSession session;
    const std::optional<std::vector<std::string>> args =
        vantorel::platform::ProgramArguments(argc, argv);
    // Arguments that cannot be converted end the program with status 2, before any command is
    // parsed.
    if (!args) {
        std::cerr << "vantorel-cli: 引数を UTF-8 に変換できません" << std::endl;
        return vantorel::cli::kUsage;
    }
    return vantorel::cli::Run(*args, {std::cout, std::cerr, session.Input(),
                                      vantorel::platform::StandardInputIsTerminal()});
}
