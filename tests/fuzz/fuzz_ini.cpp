// The settings file's reader and writer on arbitrary files: after the eight keys
// are written, every line that is not one of those keys (their first lines in
// the first section of our name) survives unchanged and in order, a missing
// section is appended at the end, and reading the file again gives exactly the
// values written.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "settings/ini_file.h"

namespace fs = std::filesystem;
using vantorel::settings::IniFile;

namespace {

const std::string kSection = "Vantorel Ver1.2";
const std::array<const char*, 8> kKeys = {"CommPort", "GyroType", "REVERSE", "DIGITAL FILTER",
                                          "LIMIT",    "GAIN1",    "GAIN2",   "GAIN3"};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string WithoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string TrimLeft(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The lines of a file without their line feeds.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A line as a reader sees it: a section header with its name, a key line with
// its key, or anything else. A UTF-8 byte-order mark in front of the first line
// belongs to the file, not to the line.
struct Meaning {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string name;
};

Meaning Interpret(std::string line, bool first) {
    line = WithoutCarriageReturn(line);
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
        line.erase(0, 3);
    }
    const std::string body = TrimLeft(line);
    if (body.empty() || body[0] == ';') {
        return {};
    }
    if (body[0] == '[') {
        const auto close = body.find(']');
        if (close == std::string::npos) {
            return {};
        }
        return {Meaning::kSection, Trim(body.substr(1, close - 1))};
    }
    const auto equals = body.find('=');
    if (equals == std::string::npos) {
        return {};
    }
    return {Meaning::kKey, Trim(body.substr(0, equals))};
}

// The lines that hold the eight keys: the first line of each key within the
// first section of our name (names match without regard to case).
std::vector<bool> KeyLines(const std::vector<std::string>& lines, bool& hasSection) {
    std::vector<bool> isKeyLine(lines.size(), false);
    std::vector<std::string> seen;
    hasSection = false;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Meaning meaning = Interpret(lines[i], i == 0);
        if (meaning.kind == Meaning::kSection) {
            if (inside) {
                break;
            }
            inside = !hasSection && Lower(meaning.name) == Lower(kSection);
            hasSection = hasSection || inside;
            continue;
        }
        if (!inside || meaning.kind != Meaning::kKey) {
            continue;
        }
        const std::string key = Lower(meaning.name);
        const bool ours = std::any_of(kKeys.begin(), kKeys.end(),
                                      [&](const char* name) { return key == Lower(name); });
        if (ours && std::find(seen.begin(), seen.end(), key) == seen.end()) {
            seen.push_back(key);
            isKeyLine[i] = true;
        }
    }
    return isKeyLine;
}

// Every line of the file but those of the eight keys.
std::vector<std::string> OtherLines(const std::string& text, bool& hasSection) {
    const std::vector<std::string> lines = SplitLines(text);
    const std::vector<bool> isKeyLine = KeyLines(lines, hasSection);
    std::vector<std::string> others;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isKeyLine[i]) {
            others.push_back(lines[i]);
        }
    }
    return others;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory of this process's own, removed when the run ends.
class WorkDirectory {
  public:
    WorkDirectory() {
        // Memory-backed when there is one: each write syncs the file to its disk.
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir_ = base / ("fuzz_ini." + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    ~WorkDirectory() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    fs::path File() const { return dir_ / "Selvarin.ini"; }

  private:
    fs::path dir_;
};

const fs::path& WorkFile() {
    static const WorkDirectory directory;
    static const fs::path path = directory.File();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    const fs::path& path = WorkFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << original;
    }

    // Values drawn from the input, so that every width of number is written.
    std::array<std::int32_t, 8> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
        for (std::size_t j = i; j < size; j += 8) {
            bits = bits * 31u + data[j];
        }
        values[i] = static_cast<std::int32_t>(bits);
    }

    IniFile ini(path.string());
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        ini.WriteInteger(kSection, kKeys[i], values[i]);
    }
    if (!ini.ReadWhole()) {
        // No 8-bit text (UTF-16, NUL bytes): the save is refused and the file
        // stays exactly as it was.
        bool refused = false;
        try {
            ini.UpdateFile();
        } catch (const vantorel::settings::EIniFileException&) {
            refused = true;
        }
        Require(refused && ReadAll(path) == original);
        return 0;
    }
    ini.UpdateFile();

    const std::string written = ReadAll(path);
    Require(written == ini.Text());
    bool hadSection = false;
    bool hasSection = false;
    const auto before = OtherLines(original, hadSection);
    const auto after = OtherLines(written, hasSection);
    Require(hasSection);
    // An old last line without a line feed may have gained the ending it lacked.
    const bool lastLineOpen = !original.empty() && original.back() != '\n' &&
                              !KeyLines(SplitLines(original), hadSection).back();
    Require(after.size() >= before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool open = lastLineOpen && i + 1 == before.size();
        Require(open ? WithoutCarriageReturn(after[i]) == WithoutCarriageReturn(before[i])
                     : after[i] == before[i]);
    }
    // A missing section comes at the end, after a blank line unless one is there.
    const std::size_t added = after.size() - before.size();
    if (hadSection) {
        Require(added == 0);
    } else {
        Require(added == 1 || added == 2);
        Require(WithoutCarriageReturn(after.back()) == "[" + kSection + "]");
        Require(added == 1 || WithoutCarriageReturn(after[before.size()]).empty());
    }

    const IniFile reread(path.string());
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        Require(reread.ReadString(kSection, kKeys[i]) == std::to_string(values[i]));
    }
    return 0;
}
