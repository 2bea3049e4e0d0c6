# Project-wide compile settings applied through one interface target, so every
# library, program, test and benchmark of ours is built the same way.
add_library(glimmerframe_options INTERFACE)
target_compile_options(glimmerframe_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# -Wnull-dereference is left out here: at -O2 GCC 12 reports it through inlined Qt
# code (QPointer, QWidget accessors) after a null check it does not follow. The
# core, which has no Qt, turns it on for itself.
if(GLIMMERFRAME_WERROR)
  target_compile_options(glimmerframe_options INTERFACE -Werror)
endif()
# Debug information compressed in the objects and programs: every test program links the whole
# program's libraries, and uncompressed the test build takes about three times the disk.
target_compile_options(glimmerframe_options INTERFACE -gz)
target_link_options(glimmerframe_options INTERFACE -gz)
# ThreadSanitizer cannot share a build with AddressSanitizer: `make test-tsan`
# builds into a folder of its own.
option(GLIMMERFRAME_TSAN "Build with ThreadSanitizer" OFF)
if(GLIMMERFRAME_TSAN AND GLIMMERFRAME_SANITIZE)
  message(FATAL_ERROR "GLIMMERFRAME_TSAN and GLIMMERFRAME_SANITIZE exclude each other: pick one")
endif()
if(GLIMMERFRAME_TSAN)
  target_compile_options(glimmerframe_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(glimmerframe_options INTERFACE -fsanitize=thread)
endif()
# With it, each program of the ThreadSanitizer build starts its child processes as fork() does,
# so that the sanitizer keeps a true view of the thread that started them
# (tests/support/TsanProcessStart.cpp says why). `make test-tsan` turns it on; hand-overs
# through Qt's own queues, which the sanitizer cannot see, go through platform/ThreadHandOver.h.
option(GLIMMERFRAME_TSAN_FORKED_CHILDREN "ThreadSanitizer build: start child processes as fork() does" OFF)
if(GLIMMERFRAME_TSAN AND GLIMMERFRAME_TSAN_FORKED_CHILDREN)
  target_sources(glimmerframe_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/../tests/support/TsanProcessStart.cpp>)
  target_link_libraries(glimmerframe_options INTERFACE ${CMAKE_DL_LIBS})
endif()
if(GLIMMERFRAME_SANITIZE)
  target_compile_options(glimmerframe_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(glimmerframe_options INTERFACE -fsanitize=address,undefined)
endif()
