// The POSIX side of reading a file whole, open to tests that hand it a
// descriptor whose reads fail part-way.
#pragma once

#include <cstddef>

#include "platform/whole_file.h"

namespace vantorel::platform {

// Reads an open descriptor to its end: kUnreadable on a read error at any point
// or when more than `largest` bytes arrive, kRead otherwise.
FileContents ReadToEnd(int fd, std::size_t largest);

}  // namespace vantorel::platform
