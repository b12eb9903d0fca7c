#include "cli/values_file.h"

#include "cli/arguments.h"
#include "platform/whole_file.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

namespace vantorel::cli {

link::TGyroSettings ReadValuesFile(const std::string& path) {
    // Through the system's own file calls, which take the UTF-8 path as it is
    // (std::filesystem would pass a narrow path through the ANSI code page on
    // Windows). A file that was not read whole reads as empty, and must not pass
    // for one without the section.
    if (!platform::PathExists(path)) {
        throw UsageError(path + " を読めません");
    }
    const settings::IniFile file(path);
    if (!file.ReadWhole()) {
        throw UsageError(path + " を読めません");
    }
    const settings::TStrictRead read = settings::ReadSettingsValuesExactly(file);
    if (read.Values) {
        return *read.Values;
    }
    if (read.BadKey.empty()) {
        throw UsageError(path + ": [" + link::AppTitle + "] セクションがありません");
    }
    for (const link::TSettingField& field : link::SettingFields) {
        if (read.BadKey == field.Key) {
            throw UsageError(path + ": " + field.Key + " がないか、" +
                             std::to_string(field.Range.Min) + "〜" +
                             std::to_string(field.Range.Max) + " の整数ではありません");
        }
    }
    throw UsageError(path + ": " + read.BadKey);
}

}  // namespace vantorel::cli
