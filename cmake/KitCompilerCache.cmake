# Compiles through ccache where it is installed, unless a launcher was chosen already
# (-DCMAKE_CXX_COMPILER_LAUNCHER=...); -DKIT_CCACHE=OFF compiles directly.
find_program(KIT_CCACHE_PROGRAM ccache)
option(KIT_CCACHE "Compile through ccache when it is installed" ON)
if(KIT_CCACHE AND KIT_CCACHE_PROGRAM)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${KIT_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()
