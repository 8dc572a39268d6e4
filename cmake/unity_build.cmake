# Unity builds: each library and test program compiles its sources in batches, one compiler
# run per batch, so the headers and the templates the files share are parsed and instantiated
# once per batch instead of once per file. A clean build costs far less CPU; a rebuild after
# editing one file recompiles its whole batch, so developers who mostly rebuild single files
# may turn it off with -DQUORVANE_UNITY=OFF.
#
# Files of one batch share a translation unit, so two files that define the same name at file
# scope (helpers in an anonymous namespace, statics, macros, types) must not meet. The batches
# are chosen here from the sources themselves: a file joins the first batch with room whose
# files define none of its names and open the same namespaces with `using namespace` (a
# directive would otherwise reach the files after it, and two namespaces that both define,
# say, an accent colour make every use of it ambiguous), so no file needs renaming for it. A file given to one
# target's batches keeps them in a second target that compiles it too (a subset of a batch that
# did not clash does not clash).
option(QUORVANE_UNITY "Compile the project's targets as unity builds (batches of sources)" ON)
set(QUORVANE_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
# Headers that define a class whose name another header of the same library also defines (two
# vantlo::FrameTicker: the timeline's and the playback screen's). A file that includes one is
# batched only with files that include it too.
set(QUORVANE_UNITY_APART_HEADERS "vantlo/ui/widgets/timeline/frame_ticker.h")

# The names a source defines at file scope: lines that begin in the first column (the project
# does not indent inside namespaces), read loosely. A name read too many only keeps two files
# apart; class members and function bodies are indented and so never read.
function(quorvane_unity_names file out out_directives)
  file(STRINGS "${file}" lines ENCODING UTF-8 REGEX "^(#define|#include \"|[A-Za-z_])")
  # An unmatched '[' in a line would hold the rest of the list together.
  string(REPLACE "[" "(" lines "${lines}")
  string(REPLACE "]" ")" lines "${lines}")
  set(names)
  set(directives)
  foreach(line IN LISTS lines)
    set(name)
    if(line MATCHES "^using namespace ([A-Za-z_][A-Za-z0-9_:]*)")
      set(nominated "${CMAKE_MATCH_1}")
      if(NOT nominated MATCHES "literals$")
        list(APPEND directives "${nominated}")
      endif()
    elseif(line MATCHES "^#include \"([^\"]+)\"")
      if(CMAKE_MATCH_1 IN_LIST QUORVANE_UNITY_APART_HEADERS)
        list(APPEND directives "apart:${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^#define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_]*) =")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^using ([A-Za-z_][A-Za-z0-9_]*) =")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(template ?<.*> ?)?(struct|class|union|enum class|enum struct|enum) ([A-Za-z_][A-Za-z0-9_]*)([^;]*)$")
      # A definition; a forward declaration (ending in ';') may repeat freely.
      set(name "${CMAKE_MATCH_3}")
    elseif(line MATCHES "^(using|namespace|template|return|public|private|protected|typedef|extern \"C\" {)")
      # using-declarations and using-directives, namespace openings: nothing defined here.
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, *&]*[ *&]([A-Za-z_][A-Za-z0-9_]*) ?(\\(|=|{|\\[|;)")
      # A function or variable (not Class::member: the name follows a space, '*' or '&').
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name AND NOT name MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|main|operator)$")
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_DUPLICATES directives)
  list(SORT directives)
  string(JOIN "," directives ${directives})
  set(${out} "${names}" PARENT_SCOPE)
  set(${out_directives} "${directives}" PARENT_SCOPE)
endfunction()

# Puts `files` into batches named <label>_<n>. Files that have a batch already keep it, unless
# FORCE is given.
function(quorvane_unity_place label force dir_target)
  set(count 0)
  foreach(src IN LISTS ARGN)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    # Generated sources and files with flags of their own are compiled alone.
    get_source_file_property(generated "${src}" TARGET_DIRECTORY ${dir_target} GENERATED)
    get_source_file_property(defs "${src}" TARGET_DIRECTORY ${dir_target} COMPILE_DEFINITIONS)
    get_source_file_property(group "${src}" TARGET_DIRECTORY ${dir_target} UNITY_GROUP)
    if(generated OR defs OR NOT EXISTS "${src}")
      continue()
    endif()
    if(group AND NOT force)
      # Batched already for another target in this folder.
      continue()
    endif()
    quorvane_unity_names("${src}" names directives)
    set(placed OFF)
    set(i 0)
    while(i LESS count)
      if(batch_${i}_size LESS QUORVANE_UNITY_BATCH AND "${batch_${i}_directives}" STREQUAL "${directives}")
        set(clash OFF)
        foreach(name IN LISTS names)
          if(name IN_LIST batch_${i}_names)
            set(clash ON)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(placed ON)
          break()
        endif()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    if(NOT placed)
      set(i ${count})
      set(batch_${i}_size 0)
      set(batch_${i}_names)
      set(batch_${i}_directives "${directives}")
      math(EXPR count "${count} + 1")
    endif()
    math(EXPR batch_${i}_size "${batch_${i}_size} + 1")
    list(APPEND batch_${i}_names ${names})
    set_source_files_properties("${src}" TARGET_DIRECTORY ${dir_target} PROPERTIES UNITY_GROUP "${label}_${i}")
  endforeach()
endfunction()

function(quorvane_unity target)
  if(NOT QUORVANE_UNITY OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(src IN LISTS sources)
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${source_dir}/${src}")
    endif()
    list(APPEND files "${src}")
  endforeach()
  quorvane_unity_place(${target} OFF ${target} ${files})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ takes every included .cpp for a header and warns about its types that hold a type of
  # the anonymous namespace (an ODR hazard in a real header, none in a batch).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# A program that compiles some of a library's files once more (instrumented) and links the
# library for the rest needs those files in batches of their own in the library too: a library
# batch that mixed them with other files would be pulled in for the others and define theirs
# twice. Call it after the library's quorvane_unity, before the program's.
function(quorvane_unity_apart library label)
  if(NOT QUORVANE_UNITY OR NOT TARGET ${library})
    return()
  endif()
  quorvane_unity_place(${label} ON ${library} ${ARGN})
endfunction()
