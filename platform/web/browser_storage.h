// Where the page keeps its files between visits: the folder the program sees
// them in, and the call that hands a saved file to the browser's storage.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::platform {

// The folder of the settings file in the program's file system; the page
// writes the stored file there before the program starts.
inline constexpr std::string_view kSettingsFolder = "/vantorel";

// Hands the file at `path` (just replaced whole) to the page, which stores it
// in the browser's storage under its name. False when the page could not
// store it; outside a page (the suites under Node) nothing is stored and the
// answer is true.
bool StoreInBrowser(const std::string& path);

}  // namespace vantorel::platform
