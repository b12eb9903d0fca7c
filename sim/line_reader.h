// The gyro's ear on the line: a thread that takes in what the tool sends as
// soon as it comes and stamps each read with the moment it returned. The
// gyro's own thread may get to the bytes much later on a crowded machine; the
// stamps keep the pauses the line had.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "link/frames.h"

namespace vantorel::sim {

// Bytes one read took from the line, and when it returned.
struct Arrival {
    std::chrono::steady_clock::time_point at;
    link::ByteString bytes;
};

class LineReader {
  public:
    // Reads `lineFd` until destroyed; `arrived` is called on the reader's
    // thread after each read has been queued. The descriptor stays the caller's.
    LineReader(int lineFd, std::function<void()> arrived);
    // Stops the reader; the descriptor may be closed once this returns.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // What was read since the last call, oldest first.
    std::deque<Arrival> Take();

  private:
    void Run();
    void ReadOnce();

    const int lineFd_;
    int stopFd_ = -1;
    const std::function<void()> arrived_;
    std::mutex mutex_;
    std::deque<Arrival> arrivals_;
    std::thread thread_;
};

}  // namespace vantorel::sim
