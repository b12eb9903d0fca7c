# The browser build: the program's own thread runs main (the page's thread only
# draws, shows boxes and talks to the port), a pool of workers started with the
# page (a worker takes about 100 ms to start, too late for a thread wanted at
# once), a fixed memory shared by the threads, and C++ exceptions.
set(VANTOREL_WEB_POOL_SIZE 8 CACHE STRING "Workers started with the page")
add_compile_options(-pthread -fexceptions)
add_link_options(
  -pthread
  -fexceptions
  -sPTHREAD_POOL_SIZE=${VANTOREL_WEB_POOL_SIZE}
  -sINITIAL_MEMORY=64MB
  -sALLOW_MEMORY_GROWTH=0
  -sPROXY_TO_PTHREAD
  -sEXIT_RUNTIME=1
)
