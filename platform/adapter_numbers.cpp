#include "platform/adapter_numbers.h"

#include "platform/whole_file.h"

namespace vantorel::platform {
namespace {

constexpr std::string_view kComLetters = "COM";
constexpr std::size_t kMaxDigits = 8;  // as a port name carries at most
// Far more than any record holds; a larger file is not the tool's.
constexpr std::size_t kLargestRecord = std::size_t{64} * 1024;

constexpr std::string_view kHeading =
    "# COM numbers given to USB serial adapters, each by its name in /dev/serial/by-id.\n"
    "# Written by vantorel: an adapter keeps its number whatever else is plugged in.\n";

// "COM3=usb-FTDI_..." as (3, "usb-FTDI_..."); nothing for any other line.
std::optional<std::pair<int, std::string>> EntryOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kComLetters.size()) != kComLetters) return std::nullopt;
    line.remove_prefix(kComLetters.size());
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos || equals > kMaxDigits ||
        line.front() == '0')
        return std::nullopt;
    int number = 0;
    for (const char c : line.substr(0, equals)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    const std::string_view name = line.substr(equals + 1);
    // A file name of /dev/serial/by-id: no folder, nothing blank around it.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == ' ' ||
        name.back() == ' ')
        return std::nullopt;
    return std::make_pair(number, std::string(name));
}

}  // namespace

AdapterNumbers AdapterNumbers::FromText(std::string_view text) {
    AdapterNumbers record;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto entry = EntryOf(line);
        if (!entry || record.numbers_.count(entry->second) != 0 ||
            record.KeptForAnother(entry->first, entry->second))
            continue;
        record.numbers_.emplace(entry->second, entry->first);
    }
    return record;
}

std::string AdapterNumbers::Text() const {
    std::string text(kHeading);
    for (const auto& [adapter, number] : numbers_) {
        text += std::string(kComLetters) + std::to_string(number) + "=" + adapter + "\n";
    }
    return text;
}

std::optional<int> AdapterNumbers::NumberOf(const std::string& adapter) const {
    const auto found = numbers_.find(adapter);
    if (found == numbers_.end()) return std::nullopt;
    return found->second;
}

bool AdapterNumbers::KeptForAnother(int number, const std::string& adapter) const {
    for (const auto& [name, kept] : numbers_) {
        if (kept == number && name != adapter) return true;
    }
    return false;
}

void AdapterNumbers::Give(const std::string& adapter, int number) {
    for (auto it = numbers_.begin(); it != numbers_.end();) {
        it = it->second == number && it->first != adapter ? numbers_.erase(it) : std::next(it);
    }
    numbers_[adapter] = number;
}

AdapterNumberFile ReadAdapterNumbers(const std::string& path) {
    AdapterNumberFile file;
    file.path = path;
    const FileContents contents = ReadWholeFile(path, kLargestRecord);
    switch (contents.state) {
        case FileState::kRead:
            file.numbers = AdapterNumbers::FromText(contents.bytes);
            break;
        case FileState::kMissing:
            break;
        case FileState::kUnreadable:
            file.replaceable = false;
            break;
    }
    return file;
}

bool WriteAdapterNumbers(const AdapterNumberFile& file) {
    if (!file.replaceable || file.path.empty()) return false;
    return CreateFolder(FolderOf(file.path)) && ReplaceWholeFile(file.path, file.numbers.Text());
}

}  // namespace vantorel::platform
