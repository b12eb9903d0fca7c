#include "platform/web/browser_storage.h"

#include <emscripten/em_asm.h>

namespace vantorel::platform {

// The page's thread owns the file system and the browser's storage; the
// program's thread waits for the answer, as it would for a disk.
bool StoreInBrowser(const std::string& path) {
    const int stored = MAIN_THREAD_EM_ASM_INT(
        {
            const store = Module['storeFile'];
            return store ? (store(UTF8ToString($0)) ? 1 : 0) : 1;
        },
        path.c_str());
    return stored != 0;
}

}  // namespace vantorel::platform
