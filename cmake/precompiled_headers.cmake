# Precompiled headers. Nearly every file of a package parses the same standard library, Qt
# and QCoro headers (and GoogleTest in a test program) before a line of its own; compiled once,
# that parse is read back from disk instead. Every library links the toolkit, and so Qt's
# widgets, QCoro and the JSON library: the libraries all get the same list of headers, and so
# do the test programs. With g++, the targets of one list and the same flags share one header,
# made by a small target of its own (quorvane_pch_<n>): a header for each library and test
# program was 18 headers and a tenth of a full build's job time, and now programs of a single
# file read one too. g++ checks, when it reads the header, that the macros it depends on are
# as when it was made (a target's own Qt module macros are not among them; PipeWire's
# -D_REENTRANT is, hence the flags in the choice) and reads the headers as text otherwise;
# clang holds a header's macros to the command line's more strictly, so under clang each
# target of several files makes its own.
#
# Turn it off with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON (e.g. to check that every file
# includes what it uses).

# The targets a target links, and those the project's libraries it links link in turn
# (imported targets are not followed: Qt's own links are Qt's).
function(quorvane_reached_links target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET ${current})
      get_target_property(imported ${current} IMPORTED)
      if(NOT imported)
        get_target_property(links ${current} LINK_LIBRARIES)
        if(links)
          list(APPEND queue ${links})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The headers most files of the package include, chosen by what the target links.
function(quorvane_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  set(headers
    <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <map> <memory> <optional>
    <stdexcept> <string> <utility> <vector>
    <QByteArray> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QList>
    <QObject> <QPointer> <QString> <QStringList> <QTimer> <QVariant>)
  # The libraries whose headers they are.
  set(providers Qt6::Core)
  quorvane_reached_links(${target} reached)
  if(QCoro6::Core IN_LIST reached)
    list(APPEND headers <qcoro/qcorotask.h>)
    list(APPEND providers QCoro6::Core)
  endif()
  if(Qt6::Gui IN_LIST reached OR Qt6::Widgets IN_LIST reached)
    list(APPEND headers <QColor> <QImage> <QPainter> <QPainterPath> <QPointF> <QRectF> <QSizeF>)
    list(APPEND providers Qt6::Gui)
  endif()
  if(Qt6::Widgets IN_LIST reached)
    list(APPEND headers <QApplication> <QLabel> <QMouseEvent> <QVBoxLayout> <QWidget>)
    list(APPEND providers Qt6::Widgets)
  endif()
  if(nlohmann_json::nlohmann_json IN_LIST reached)
    list(APPEND headers <nlohmann/json.hpp>)
    list(APPEND providers nlohmann_json::nlohmann_json)
  endif()
  if(P_TESTS)
    list(APPEND headers <QTemporaryDir> <gtest/gtest.h>)
    list(APPEND providers GTest::gtest)
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A header of its own repays only several compiles.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources compiles)
    if(compiles GREATER 1)
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
    return()
  endif()
  # The header must be made with the target's own flags, and with those the imported
  # libraries it links add (PipeWire's -D_REENTRANT).
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  set(imported_options)
  foreach(link IN LISTS reached)
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      get_target_property(link_options ${link} INTERFACE_COMPILE_OPTIONS)
      if(imported AND link_options)
        list(APPEND imported_options ${link_options})
      endif()
    elseif(link MATCHES "::")
      # An imported target of another folder, not seen from here: its flags are unknown, so
      # the target makes a header of its own.
      target_precompile_headers(${target} PRIVATE ${headers})
      return()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES imported_options)
  list(SORT imported_options)
  string(MD5 key "${headers}|${options}|${imported_options}")
  get_property(owner GLOBAL PROPERTY QUORVANE_PCH_OWNER_${key})
  if(NOT owner)
    get_property(count GLOBAL PROPERTY QUORVANE_PCH_OWNERS)
    if(NOT count)
      set(count 0)
    endif()
    set(owner quorvane_pch_${count})
    math(EXPR count "${count} + 1")
    set_property(GLOBAL PROPERTY QUORVANE_PCH_OWNERS ${count})
    set_property(GLOBAL PROPERTY QUORVANE_PCH_OWNER_${key} ${owner})
    set(source "${CMAKE_BINARY_DIR}/precompiled_headers/${owner}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiled only to make the precompiled header its targets share.\n")
    add_library(${owner} OBJECT "${source}")
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(${owner} PRIVATE ${providers})
    set_property(TARGET ${owner} PROPERTY COMPILE_OPTIONS ${options} ${imported_options})
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
