// The command line's argument parsing and its reading of backup files, from
// arbitrary input. The input is the arguments, each ended by a NUL byte, up to
// an empty one (two NULs in a row); what follows is the text of the file that
// restore and diff read.
//
// Parsing must end in an invocation or a usage error and nothing else; an
// invocation must hold only what the command allows (values in range, options
// that belong to the command), and writing it back as arguments in their plain
// form must parse to the same invocation. A values file must give six values in
// range or a usage error, and values it gives must read back the same from a
// file the tool writes with them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/values_file.h"
#include "link/gyro_settings.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

namespace {

using namespace vantorel;

void Require(bool condition, const char* what) {
    if (!condition) {
        (void)std::fprintf(stderr, "fuzz_cli: %s\n", what);
        std::abort();
    }
}

// A file in memory that the reader opens by a path like any other.
class MemoryFile {
  public:
    MemoryFile() : fd_(memfd_create("values.ini", MFD_CLOEXEC)) {
        Require(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& Path() const { return path_; }
    void Hold(std::string_view text) {
        Require(ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n =
                pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            Require(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
    std::string path_;
};

MemoryFile& TheFile() {
    static MemoryFile file;
    return file;
}

bool SameInvocation(const cli::Invocation& a, const cli::Invocation& b) {
    return a.command == b.command && a.port == b.port && a.settingsFile == b.settingsFile &&
           a.json == b.json && a.yes == b.yes && a.changes == b.changes && a.file == b.file &&
           a.mapPort == b.mapPort && a.mapDevice == b.mapDevice;
}

const char* CommandWord(cli::Command command) {
    switch (command) {
        case cli::Command::Ports:
            return "ports";
        case cli::Command::Map:
            return "map";
        case cli::Command::Read:
            return "read";
        case cli::Command::Write:
            return "write";
        case cli::Command::Reset:
            return "reset";
        case cli::Command::Backup:
            return "backup";
        case cli::Command::Restore:
            return "restore";
        case cli::Command::Diff:
            return "diff";
        default:
            return nullptr;
    }
}

// The invocation as plain arguments: every option as "--name value", the
// operands after "--" so that none is taken for an option.
std::vector<std::string> PlainArguments(const cli::Invocation& invocation) {
    std::vector<std::string> args;
    if (invocation.port) args.insert(args.end(), {"--port", *invocation.port});
    if (invocation.settingsFile) args.insert(args.end(), {"--settings", *invocation.settingsFile});
    if (invocation.json) args.emplace_back("--json");
    if (invocation.yes) args.emplace_back("--yes");
    for (std::size_t i = 0; i < invocation.changes.size(); ++i) {
        if (invocation.changes[i]) {
            args.emplace_back(cli::ValueOptionNames[i]);
            args.push_back(std::to_string(*invocation.changes[i]));
            if (link::SettingFields[i].IsSwitch())
                args.back() = *invocation.changes[i] ? "on" : "off";
        }
    }
    args.emplace_back("--");
    args.emplace_back(CommandWord(invocation.command));
    switch (invocation.command) {
        case cli::Command::Map:
            args.push_back("COM" + std::to_string(invocation.mapPort));
            args.push_back(invocation.mapDevice.empty() ? "-" : invocation.mapDevice);
            break;
        case cli::Command::Backup:
        case cli::Command::Restore:
        case cli::Command::Diff:
            args.push_back(invocation.file);
            break;
        default:
            break;
    }
    return args;
}

void CheckInvocation(const cli::Invocation& invocation) {
    using cli::Command;
    const Command command = invocation.command;
    if (command == Command::Help || command == Command::Version) return;
    bool anyChange = false;
    for (std::size_t i = 0; i < invocation.changes.size(); ++i) {
        if (invocation.changes[i]) {
            anyChange = true;
            Require(link::SettingFields[i].Range.Contains(*invocation.changes[i]),
                    "a value to write lies in its range");
        }
    }
    Require(anyChange == (command == Command::Write), "values to write come with write alone");
    Require(!invocation.json || command == Command::Read || command == Command::Ports,
            "--json comes with read and ports alone");
    Require(!invocation.yes || command == Command::Reset, "--yes comes with reset alone");
    Require(!invocation.port ||
                (!invocation.port->empty() && command != Command::Ports && command != Command::Map),
            "--port names something, for a command on the gyro");
    Require(!invocation.settingsFile || !invocation.settingsFile->empty(),
            "--settings names something");
    if (command == Command::Map) {
        Require(invocation.mapPort >= 1 && invocation.mapPort <= link::PortCount,
                "map names COM1 to COM30");
        Require(invocation.mapDevice.find_first_of("\r\n") == std::string::npos,
                "a mapped device fits on one line");
    }
    cli::Invocation again;
    try {
        again = cli::ParseArguments(PlainArguments(invocation));
    } catch (const cli::UsageError&) {
        Require(false, "the plain form of an invocation parses");
    }
    Require(SameInvocation(invocation, again), "the plain form parses to the same invocation");
}

void CheckValuesFile(std::string_view text) {
    MemoryFile& file = TheFile();
    file.Hold(text);
    link::TGyroSettings values;
    try {
        values = cli::ReadValuesFile(file.Path());
    } catch (const cli::UsageError&) {
        return;
    }
    for (const link::TSettingField& field : link::SettingFields) {
        Require(field.Range.Contains(values.*field.Member), "a value read lies in its range");
    }
    settings::IniFile written(file.Path() + ".none");  // a file that is not there: empty
    settings::WriteSettingsValues(written, values);
    file.Hold(written.Text());
    Require(cli::ReadValuesFile(file.Path()) == values, "values read back as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t position = 0;
    while (position < input.size()) {
        const std::size_t end = std::min(input.find('\0', position), input.size());
        if (end == position) {  // the empty argument: the file follows
            ++position;
            break;
        }
        args.emplace_back(input.substr(position, end - position));
        position = std::min(end + 1, input.size());
        if (end == input.size()) break;
    }
    const std::string_view fileText = input.substr(position);

    try {
        CheckInvocation(cli::ParseArguments(args));
    } catch (const cli::UsageError&) {
        // A usage error is an answer.
    }
    CheckValuesFile(fileText);
    return 0;
}
