# Compiler cache and linker settings that keep a build cheap.

# Precompiled headers through ccache: ccache cannot see the #defines or the date and time
# macros a precompiled header was made with, so it caches such compiles only when told to
# be sloppy about them. The project sets that for its own compiles (a user's ccache.conf is
# left alone); a header written moments before its first use is still cached
# (include_file_mtime, include_file_ctime). g++ must keep the header's inclusion in its
# preprocessed output (-fpch-preprocess), clang must leave the build time out of the header.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

# LLVM's linker links the test programs in a fraction of the CPU time of GNU ld (measured:
# 0.25 s against 1.1 s for the smallest of them). QUORVANE_LINKER=default keeps the
# compiler's own choice.
set(QUORVANE_LINKER "lld" CACHE STRING "Linker passed to the compiler as -fuse-ld= (lld, gold, bfd, or default)")
if(NOT QUORVANE_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${QUORVANE_LINKER}" QUORVANE_HAS_LINKER_${QUORVANE_LINKER})
  if(QUORVANE_HAS_LINKER_${QUORVANE_LINKER})
    add_link_options("-fuse-ld=${QUORVANE_LINKER}")
  else()
    message(STATUS "Linker ${QUORVANE_LINKER} not found; the compiler's default links")
  endif()
endif()

# The test programs' own sources are mostly GoogleTest macros and set-up code: optimising them
# costs compile time and buys little, since the code they exercise lives in the libraries,
# which keep the build type's optimisation. -Og compiles a test file in about 60 % of the CPU
# time -O2 takes (measured on the engine's export pipeline test) and keeps the tests' own
# loops far faster than -O0. Only optimised build types are changed; set the variable empty to
# build the tests like the libraries.
set(QUORVANE_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the test programs' own sources in optimised builds (empty: as the libraries)")
function(quorvane_test_flags target)
  if(QUORVANE_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${QUORVANE_TEST_OPTIMIZE}>")
  endif()
endfunction()

# A target's moc step waits by default for every library the target links, so no file of a
# test program compiles until its libraries are built and linked. The project generates no
# header that moc needs from another target, so the files of every target may compile side by
# side with those of its libraries; only the link waits.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# Sets `out` ON when `file` exists and has a line matching `pattern` (left as it is otherwise).
function(quorvane_file_matches file pattern out)
  if(EXISTS "${file}")
    file(STRINGS "${file}" found REGEX "${pattern}")
    if(found)
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Moc where there is something to moc. CMake gives every target with AUTOMOC a moc step and a
# mocs_compilation.cpp, which compiles with the target's precompiled header even when it holds
# nothing (the tools, the fuzz programs and most test programs): loading the header alone
# costs about 2 s of CPU per compile. A target none of whose files moc would read loses its
# moc step; one whose only moc input sits in its .cpp files (moc output included there) keeps
# the step, but its empty mocs_compilation.cpp compiles without the header. The files read
# are those AUTOMOC reads: the target's sources and the header beside each .cpp. A guess that
# is wrong only costs time, except a target left without moc, which fails to link (and a
# Q_OBJECT added later to a target without moc links only once CMake has run again: used only
# where QUORVANE_MOC_WHERE_NEEDED asks for it, in builds made once).
function(quorvane_moc_where_needed)
  set(dirs "${CMAKE_SOURCE_DIR}")
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    get_property(own DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${sub})
    list(APPEND targets ${own})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(type ${target} TYPE)
    if(NOT automoc OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(macros ${target} AUTOMOC_MACRO_NAMES)
    if(NOT macros)
      set(macros Q_OBJECT Q_GADGET Q_NAMESPACE Q_NAMESPACE_EXPORT)
    endif()
    list(JOIN macros "|" pattern)
    set(pattern "(^|[^A-Za-z0-9_])(${pattern}|Q_PLUGIN_METADATA)([^A-Za-z0-9_]|$)")
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(in_headers OFF)
    set(in_sources OFF)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      set(headers)
      if(src MATCHES "\\.(h|hh|hpp|hxx)$")
        list(APPEND headers "${src}")
      elseif(src MATCHES "\\.(cpp|cc|cxx|c\\+\\+)$")
        get_filename_component(dir "${src}" DIRECTORY)
        get_filename_component(stem "${src}" NAME_WLE)
        foreach(suffix IN ITEMS .h .hh .hpp .hxx _p.h)
          list(APPEND headers "${dir}/${stem}${suffix}")
        endforeach()
        quorvane_file_matches("${src}" "${pattern}" in_sources)
      endif()
      foreach(header IN LISTS headers)
        quorvane_file_matches("${header}" "${pattern}" in_headers)
      endforeach()
      if(in_headers)
        break()
      endif()
    endforeach()
    if(in_headers)
      continue()
    elseif(in_sources)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    else()
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

