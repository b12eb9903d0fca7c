// vantorel-gyro-sim: a simulated gyro on a pseudo-terminal (or a real serial
// device) for the demo and for trying the tool by hand.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/gyro_sim.h"

namespace {

using vantorel::sim::DataAreaBytes;
using vantorel::sim::SimulatedGyroOptions;

constexpr const char* kDefaultLink = "/tmp/vantorel-gyro";

void PrintHelp() {
    std::cout <<
        R"(Usage: vantorel-gyro-sim [OPTION]...
Plays the gyro at the far end of the serial line: echoes every byte it receives,
answers the read request (C5) with its 16-byte data area and checksum, and
acknowledges a valid write frame (D5 + 17 bytes) with 06, storing the seven
settings bytes, or refuses it with 15 when its checksum is wrong.
Prints the path for the tool to open, then runs until Ctrl-C or SIGTERM.

Line:
  --link PATH        keep a symbolic link PATH to the pseudo-terminal
                     (default /tmp/vantorel-gyro; removed on exit)
  --no-link          make no link; open the printed /dev/pts path instead
  --device PATH      play on a real serial device instead of a pseudo-terminal
  --rate N           bit rate for pacing and the device (default 1200; 10 bits a byte)
  --unpaced          send at once instead of at the bit rate
  --data HEX         starting data area, 16 bytes in hex, blanks allowed
                     (default 5A 00 64 00 03 03 03 FF FF FF FF FF FF FF FF FF)

Faults:
  --silent           no echo and no answer
  --short N          send only the first N bytes of each exchange (echo counted)
  --bad-checksum     read answers carry a wrong checksum
  --refuse-writes    answer every write frame with 15
  --garbage          random bytes instead of each answer (never a valid one)
  --late MS          wait MS milliseconds between the echo and the answer
  --extra N          send N further bytes (A5) after each answer
  --hang-up-after N  close the line after N bytes sent

Other:
  --verbose          print every exchange in hex
  --log-bytes FILE   append every byte taken in and written, one a line, in the
                     line's order: "rx C5", "tx C5" (flushed as it goes)
  --help             show this text
)";
}

std::optional<DataAreaBytes> ParseDataArea(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    DataAreaBytes area{};
    if (digits.size() != area.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < area.size(); ++i) {
        area[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return area;
}

std::optional<long> ParseCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0) return std::nullopt;
    return value;
}

// Ends the program from inside the argument parsing, through main's return.
struct ProgramExit {
    int code;
};

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "vantorel-gyro-sim: " << problem << "\nTry --help.\n";
    throw ProgramExit{2};
}

// Each byte on its own line, flushed at once: a test reading the file while
// the gyro runs sees every byte as soon as it has crossed the line.
std::function<void(bool, std::uint8_t)> ByteLogTo(const std::string& path) {
    auto file = std::make_shared<std::ofstream>(path, std::ios::app);
    if (!file->is_open()) {
        std::cerr << "vantorel-gyro-sim: cannot open " << path << "\n";
        throw ProgramExit{1};
    }
    return [file](bool received, std::uint8_t byte) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        *file << (received ? "rx " : "tx ") << kDigits[byte >> 4] << kDigits[byte & 0xF] << '\n'
              << std::flush;
    };
}

SimulatedGyroOptions ParseArguments(const std::vector<std::string>& args) {
    SimulatedGyroOptions options;
    options.linkPath = kDefaultLink;
    bool verbose = false;
    std::string byteLogPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) Usage(arg + " needs a value");
            return args[++i];
        };
        const auto count = [&]() {
            const std::string& text = value();
            const std::optional<long> n = ParseCount(text);
            if (!n) Usage(std::string(arg).append(": not a count: ").append(text));
            return *n;
        };
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            throw ProgramExit{0};
        } else if (arg == "--link") {
            options.linkPath = value();
        } else if (arg == "--no-link") {
            options.linkPath.clear();
        } else if (arg == "--device") {
            options.devicePath = value();
        } else if (arg == "--rate") {
            options.bitRate = static_cast<int>(count());
            if (options.bitRate <= 0) Usage("--rate must be positive");
        } else if (arg == "--unpaced") {
            options.paced = false;
        } else if (arg == "--data") {
            const std::optional<DataAreaBytes> area = ParseDataArea(value());
            if (!area) Usage("--data needs 16 bytes in hex");
            options.dataArea = *area;
        } else if (arg == "--silent") {
            options.faults.silent = true;
        } else if (arg == "--short") {
            options.faults.shortReply = static_cast<std::size_t>(count());
        } else if (arg == "--bad-checksum") {
            options.faults.badChecksum = true;
        } else if (arg == "--refuse-writes") {
            options.faults.refuseWrites = true;
        } else if (arg == "--garbage") {
            options.faults.garbage = true;
        } else if (arg == "--late") {
            options.faults.lateReply = std::chrono::milliseconds(count());
        } else if (arg == "--extra") {
            options.faults.extraBytes = static_cast<std::size_t>(count());
        } else if (arg == "--hang-up-after") {
            options.faults.hangUpAfter = static_cast<std::size_t>(count());
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--log-bytes") {
            byteLogPath = value();
        } else {
            Usage("unknown option " + arg);
        }
    }
    if (verbose) {
        const auto start = std::chrono::steady_clock::now();
        options.trace = [start](const std::string& line) {
            static std::mutex outputMutex;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            std::lock_guard lock(outputMutex);
            std::cout << "[" << ms << " ms] " << line << std::endl;
        };
    }
    if (!byteLogPath.empty()) options.byteLog = ByteLogTo(byteLogPath);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    SimulatedGyroOptions options;
    try {
        options = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ProgramExit& exit) {
        return exit.code;
    }

    // Blocked before the gyro's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        vantorel::sim::SimulatedGyro gyro(options);
        std::cout << "Simulated gyro ready; open " << gyro.PathToOpen();
        if (gyro.PathToOpen() != gyro.DevicePath()) std::cout << " (" << gyro.DevicePath() << ")";
        std::cout << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "Stopping (signal " << signal << ")" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "vantorel-gyro-sim: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
