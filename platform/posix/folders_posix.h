// The per-user folders of the base directory rules, as this system finds them,
// for every kind of per-user file (settings under XDG_CONFIG_HOME, state under
// XDG_STATE_HOME), with one rule for root.
#pragma once

#include <string>

namespace vantorel::platform {

// The home folder whose per-user folders this run uses. As root (effective uid
// 0) it is root's own home from the account database, whatever $HOME says:
// `sudo -E` and `su` keep the user's environment, and root's files made in the
// user's home would belong to root and make the user's own saves fail.
// Otherwise $HOME when it is an absolute path, else the account's home.
std::string HomeForUserFiles();

// A base folder of the rules: $variable when it holds an absolute path (never
// as root, for the reason above), else `underHome` (".config", ".local/state")
// inside HomeForUserFiles().
std::string UserBaseDirectory(const char* variable, const char* underHome);

}  // namespace vantorel::platform
