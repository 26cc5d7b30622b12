# One interface target carries the language level, warnings and sanitizers for
# every library, program and test of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_AUTOMOC ON)

add_library(zorvik_options INTERFACE)
if(MSVC)
  target_compile_options(zorvik_options INTERFACE /W4 /utf-8 /permissive-)
  target_compile_definitions(zorvik_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  target_compile_options(zorvik_options INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
endif()

# CI builds with warnings as errors (scripts/test.sh sets it when CI=true).
if(ZORVIK_WERROR)
  if(MSVC)
    target_compile_options(zorvik_options INTERFACE /WX)
  else()
    target_compile_options(zorvik_options INTERFACE -Werror)
  endif()
endif()

if(ZORVIK_SANITIZE AND ZORVIK_TSAN)
  message(FATAL_ERROR "ZORVIK_SANITIZE and ZORVIK_TSAN cannot be combined: use two build folders")
endif()

# Sanitizer builds keep line tables only (-g1): their reports need file and
# line, and full debug information made a sanitizer tree several gigabytes.
if(ZORVIK_SANITIZE AND NOT MSVC)
  target_compile_options(zorvik_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
  target_link_options(zorvik_options INTERFACE -fsanitize=address,undefined)
endif()

if(ZORVIK_TSAN AND NOT MSVC)
  target_compile_options(zorvik_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -g1)
  target_link_options(zorvik_options INTERFACE -fsanitize=thread)
endif()
