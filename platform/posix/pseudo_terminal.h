// A pseudo-terminal pair standing in for a serial cable: the tool opens the
// slave side as its port, the far end (a test, the simulated gyro) talks
// through the master side. Closing the master pulls the cable: reads on the
// slave then fail with EIO / POLLHUP.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::platform {

class PseudoTerminal {
  public:
    struct Options {
        // A symbolic link kept pointing at the slave device, also across
        // Reopen(), so that a restarted far end keeps the name the tool opens.
        // Empty for none. An existing symbolic link there is replaced; any other
        // kind of file makes the constructor throw.
        std::string linkPath;
        // The master side is opened with O_NONBLOCK (for a far end that polls).
        bool nonBlockingMaster = false;
    };

    // Opens a new pair with the slave side in raw mode (no echo, no line
    // editing, no output processing, 8 bits, no parity). Throws
    // std::system_error when the pair cannot be made, std::runtime_error when
    // the link path is taken by something other than a symbolic link.
    PseudoTerminal();
    explicit PseudoTerminal(Options options);
    ~PseudoTerminal();  // closes both sides, removes the link if it is still ours
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // -1 once the master has been closed.
    int MasterFd() const { return masterFd_; }
    bool MasterOpen() const { return masterFd_ >= 0; }
    // The slave device, e.g. /dev/pts/7.
    const std::string& SlavePath() const { return slavePath_; }
    const std::string& LinkPath() const { return options_.linkPath; }
    // The link path if there is one, otherwise the slave device.
    std::string PathToOpen() const;

    // Pulls the cable: the slave side sees a hang-up. Also closes the pair's own
    // slave descriptor, so nothing keeps the line alive.
    void CloseMaster();
    // Plugs a new cable in: closes the pair (if still open), opens a new one and
    // points the link at its slave device. Throws as the constructor does.
    void Reopen();

    // Conveniences for a far end and for tests, on the master side.
    // Writes every byte (waiting while the line is full); false on an error
    // such as a closed master.
    bool WriteToMaster(const void* data, std::size_t size);
    bool WriteToMaster(const std::vector<std::uint8_t>& bytes);
    // Reads what arrives until `count` bytes have come or `timeout` has passed
    // since the call; fewer bytes on time-out or hang-up.
    std::vector<std::uint8_t> ReadFromMaster(std::size_t count, std::chrono::milliseconds timeout);

  private:
    void OpenPair();
    void ClosePair();
    void PointLinkAtSlave();
    void RemoveLinkIfOurs();

    Options options_;
    int masterFd_ = -1;
    // Held open so that the master does not see a hang-up between the tool's
    // opens and closes of the port, and the slave's raw settings stay put.
    int slaveFd_ = -1;
    std::string slavePath_;
};

}  // namespace vantorel::platform
