// Another program holding a serial device: a child process that opens it and
// takes the exclusive lock, as a second serial tool (or a modem manager that
// grabs new adapters) does, under a process name of the test's choosing.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vantorel::testing {

class ForeignPortHolder {
  public:
    // Returns once the child holds the device (Holds()) or has given up.
    ForeignPortHolder(const std::string& devicePath, const char* processName) {
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls here: the parent may run threads.
            ::close(ready[0]);
            ::close(release[1]);  // or the read below would never see the end
            ::prctl(PR_SET_NAME, processName, 0, 0, 0);
            const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &held, 1);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = '0';
        holds_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }

    ~ForeignPortHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    ForeignPortHolder(const ForeignPortHolder&) = delete;
    ForeignPortHolder& operator=(const ForeignPortHolder&) = delete;

    bool Holds() const { return holds_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

}  // namespace vantorel::testing
