// vantorel-cli: the gyro from a terminal and from scripts, over the same link
// operations, frames, order and time-outs as the window.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vantorel::cli {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // the gyro did not answer or refused; diff found differences
inline constexpr int kUsage = 2;   // nothing was sent
inline constexpr int kPortUnusable = 3;
inline constexpr int kInterrupted = 130;  // Ctrl-C: the port was closed cleanly

struct Console {
    std::ostream& out;  // data
    std::ostream& err;  // messages, questions
    std::istream& in;   // answers
    bool inputIsTerminal;
};

// Runs one command line (without the program's name) and returns its exit status.
int Run(const std::vector<std::string>& args, const Console& console);

}  // namespace vantorel::cli
