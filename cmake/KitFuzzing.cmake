# libFuzzer targets. The kit is built with g++, which has no libFuzzer, so clang++ builds each
# target from its sources in one step, with AddressSanitizer and UndefinedBehaviorSanitizer. They
# are built only in the sanitizer tree (KIT_SANITIZE), once; CTest runs each for a few seconds
# (3 seconds unless told; label fuzz) and scripts/fuzz runs one for as long as asked.
find_program(KIT_CLANGXX NAMES clang++ clang++-14)

# kit_add_fuzzer(NAME SOURCES files... [INCLUDES dirs...] [QT_CORE] [SEEDS dir] [SMOKE_SECONDS s])
#   SOURCES: the target (which defines LLVMFuzzerTestOneInput) and the sources it needs.
#   INCLUDES: include folders; DEPENDS also on their headers.
#   QT_CORE: compiles and links against Qt Core; the target is left out where Qt is missing.
#   SEEDS: a folder of seed inputs kept in the tree; the inputs the runs find go to
#          fuzz-corpus/NAME in the build folder.
function(kit_add_fuzzer name)
  cmake_parse_arguments(F "QT_CORE" "SEEDS;SMOKE_SECONDS" "SOURCES;INCLUDES" ${ARGN})
  if(NOT KIT_SANITIZE OR NOT KIT_CLANGXX)
    return()
  endif()
  if(F_QT_CORE AND NOT TARGET Qt6::Core)
    return()
  endif()
  if(NOT F_SMOKE_SECONDS)
    set(F_SMOKE_SECONDS 3)
  endif()
  set(flags -std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  set(sources)
  foreach(source IN LISTS F_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND sources ${source})
  endforeach()
  set(depends ${sources})
  foreach(dir IN LISTS F_INCLUDES)
    list(APPEND flags -I${dir})
    file(GLOB headers ${dir}/*.h)
    list(APPEND depends ${headers})
  endforeach()
  set(libs)
  if(F_QT_CORE)
    # Qt is built for position-independent code and asks the same of what uses it.
    list(APPEND flags -fPIC "-I$<JOIN:$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
    set(libs $<TARGET_LINKER_FILE:Qt6::Core>)
  endif()
  set(fuzzer ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${KIT_CLANGXX} ${flags} ${sources} ${libs} -o ${fuzzer}
    DEPENDS ${depends}
    COMMAND_EXPAND_LISTS
    COMMENT "Building the libFuzzer target ${name} with clang++")
  add_custom_target(${name} ALL DEPENDS ${fuzzer})

  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  # scripts/fuzz reads the folders of a longer run from here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-corpus/${name}.folders "${corpus}\n${F_SEEDS}\n")
  add_test(NAME ${name}
    COMMAND ${fuzzer} -max_total_time=${F_SMOKE_SECONDS} -timeout=10 -rss_limit_mb=2048 ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
