# Project-wide compile settings applied through one interface target, so every
# library, program, test and benchmark of ours is built the same way.
add_library(glimmerframe_options INTERFACE)
target_compile_options(glimmerframe_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(GLIMMERFRAME_WERROR)
  target_compile_options(glimmerframe_options INTERFACE -Werror)
endif()
if(GLIMMERFRAME_SANITIZE)
  target_compile_options(glimmerframe_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(glimmerframe_options INTERFACE -fsanitize=address,undefined)
endif()
