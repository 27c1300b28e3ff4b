# HALYARD_FUZZ builds with clang and implies the AddressSanitizer/UBSan build: the sanitizer
# tree of ./test.sh is also the one that runs the fuzz targets.
if(HALYARD_SANITIZE OR HALYARD_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALYARD_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
if(HALYARD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALYARD_FUZZ needs clang (CXX=clang++)")
  endif()
  # Every object carries the coverage hooks; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
