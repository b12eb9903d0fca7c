// Read and write exchanges against the simulated gyro at 1200 bit/s, through the
// whole stack (link operations, TCommX, the POSIX driver, a pseudo-terminal).
// The gyro runs as its own process, so the CPU time measured here is the tool's.
//
//   exchange_bench [exchanges per kind, default 50] [path of vantorel-gyro-sim]
//
// For each kind it prints the median and worst wall time, the floor the line
// sets (the reply's length x 10 bits / 1200 bit/s), their ratio, the CPU time
// per exchange and the context switches of the tool's threads per exchange
// (and of the port's watcher thread alone).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "link/link_operations.h"
#include "runtime/component.h"
#include "runtime/message_box.h"
#include "platform/port_map.h"
#include "platform/posix/serial_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 9;
constexpr double kBitRate = 1200.0;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times a thread of the tool went to sleep or was put aside: each costs a
// wake-up, which is most of what an exchange costs.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The same for the port's watcher thread alone, found by its name: it should
// sleep through exchanges, the receive thread watching the line meanwhile.
long WatcherContextSwitches() {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != platform::posix::kWatcherThreadName) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

struct Figures {
    std::vector<double> wallMs;
    double cpuMs = 0;
    double switches = 0;
    double watcherSwitches = 0;
    int failures = 0;
};

template <typename Exchange>
Figures Measure(int count, Exchange exchange) {
    Figures figures;
    const double cpuStart = CpuSeconds();
    const long switchesStart = ContextSwitches();
    const long watcherStart = WatcherContextSwitches();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!exchange()) {
            ++figures.failures;
        }
        figures.wallMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    figures.cpuMs = (CpuSeconds() - cpuStart) * 1000.0 / count;
    figures.switches = static_cast<double>(ContextSwitches() - switchesStart) / count;
    figures.watcherSwitches = static_cast<double>(WatcherContextSwitches() - watcherStart) / count;
    return figures;
}

void Report(const char* kind, int replyLength, Figures figures) {
    std::sort(figures.wallMs.begin(), figures.wallMs.end());
    const double median = figures.wallMs[figures.wallMs.size() / 2];
    const double worst = figures.wallMs.back();
    const double floor = replyLength * 10.0 * 1000.0 / kBitRate;
    std::printf(
        "%-6s n=%zu  median %7.2f ms  worst %7.2f ms  floor %7.2f ms  ratio %.4f  "
        "cpu/exchange %.2f ms (%.2f %% of median)  switches/exchange %.0f (watcher %.1f)  "
        "failures %d\n",
        kind, figures.wallMs.size(), median, worst, floor, median / floor, figures.cpuMs,
        100.0 * figures.cpuMs / median, figures.switches, figures.watcherSwitches,
        figures.failures);
}

// A count from the command line; anything but a whole number from 1 to a
// million falls back to the default rather than to a silent 0.
int PositiveNumber(const char* text, int fallback) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) return fallback;
    return static_cast<int>(value);
}

fs::path DefaultSimulatorPath() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "sim" /
           "vantorel-gyro-sim";
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? PositiveNumber(argv[1], 50) : 50;
    const std::string simulator = argc > 2 ? argv[2] : DefaultSimulatorPath().string();
    const std::string linkPath = "/tmp/vantorel-bench-gyro." + std::to_string(getpid());

    std::vector<std::string> args = {simulator, "--link", linkPath, "--rate", "1200"};
    std::vector<char*> argvSim;
    argvSim.reserve(args.size() + 1);
    for (auto& a : args) argvSim.push_back(a.data());
    argvSim.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, simulator.c_str(), nullptr, nullptr, argvSim.data(), environ) != 0) {
        (void)std::fprintf(stderr, "cannot start %s\n", simulator.c_str());
        return 1;
    }
    for (int i = 0; i < 200 && !fs::exists(linkPath); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    runtime::ScriptedMessageBoxes boxes;  // the open's dialog answers itself
    runtime::SetMessageBoxService(&boxes);
    platform::PortMap::Instance().Set(kPort, linkPath);
    int status = 0;
    {
        runtime::TComponent owner(nullptr);
        link::CreateLinkPort(&owner);
        link::ConfigureLinkPort(kPort, 1200);
        if (!link::OpenLinkPort()) {
            (void)std::fprintf(stderr, "cannot open the simulated gyro at %s\n", linkPath.c_str());
            status = 1;
        } else {
            Report("read", link::ReadReplyLength, Measure(count, [] {
                       std::int32_t attempts = 1;
                       return link::ReadSettings(attempts);
                   }));
            link::LinkState().WriteCommand = link::WriteCommandByte;
            Report("write", link::WriteReplyLength, Measure(count, [] {
                       std::int32_t attempts = 1;
                       return link::WriteSettings(attempts);
                   }));
        }
    }
    runtime::SetMessageBoxService(nullptr);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return status;
}
