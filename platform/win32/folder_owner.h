// Whether a folder counts as the user's own, from what its volume and its
// security record. The rule stands apart from the system's answers, so that it
// holds (and is checked) for volumes a test machine does not have.
#pragma once

namespace vantorel::platform {

// The owner a folder's security names.
enum class RecordedOwner {
    kTheUser,      // the account this process runs as
    kSomeoneElse,  // another account or a group (Administrators, TrustedInstaller)
    kNone,         // the folder's security names no owner
    kUnreadable,   // the folder's security could not be read
};

// `volumeKeepsSecurity`: the volume records owners and access lists
// (FILE_PERSISTENT_ACLS: NTFS, ReFS). A FAT or exFAT stick records neither:
// whoever may write there may write anything, so a portable copy on it is
// its user's own, as the folder of a build or an unpacked zip is.
bool CountsAsUsersOwn(bool volumeKeepsSecurity, RecordedOwner owner);

}  // namespace vantorel::platform
