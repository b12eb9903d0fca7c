# Programs cross-built for Windows run here under Wine, through a wrapper that
# keeps a private prefix in the build tree (see wine-run.sh.in).
find_program(VANTOREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VANTOREL_WINE NAMES wine64 wine)
find_program(VANTOREL_WINESERVER NAMES wineserver64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VANTOREL_WINESERVER NAMES wineserver)
if(NOT VANTOREL_WINE OR NOT VANTOREL_WINESERVER)
  message(FATAL_ERROR "The Windows build runs its tests under Wine: install wine and wine64")
endif()

set(VANTOREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
