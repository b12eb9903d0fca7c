// The folder where the tool keeps what it learns for the user, apart from the
// settings file: $XDG_STATE_HOME/vantorel, ~/.local/state/vantorel by default.
#pragma once

#include <string>

namespace vantorel::platform {

// Looked up at each call. Root's folder is under root's own home from the
// password database, whatever HOME says, and $XDG_STATE_HOME counts for root
// only where it lies in a folder of root's: under sudo both may still name the
// user's folders, where a file of root's would lock the user out of it.
std::string PerUserStateDirectory();

}  // namespace vantorel::platform
