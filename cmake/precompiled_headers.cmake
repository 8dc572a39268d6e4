# Precompiled headers, one per target. Nearly every file of a package parses the same
# standard library, Qt and QCoro headers (and GoogleTest in a test program) before a line of
# its own; compiled once per target, that parse is read back from disk instead. One header
# shared between targets with different flags or definitions would be rejected or rebuilt,
# so each library and each test program gets its own, made from what it links.
#
# Turn it off with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON (e.g. to check that every file
# includes what it uses).

# Whether a target reaches `wanted` through its own links or those of the project's
# libraries it links (imported targets are not followed: Qt's own links are Qt's).
function(quorvane_links_to target wanted out)
  set(seen)
  set(queue ${target})
  set(found OFF)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL wanted)
      set(found ON)
      break()
    endif()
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
  set(${out} ${found} PARENT_SCOPE)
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
  quorvane_links_to(${target} QCoro6::Core has_qcoro)
  if(has_qcoro)
    list(APPEND headers <qcoro/qcorotask.h>)
  endif()
  quorvane_links_to(${target} Qt6::Gui has_gui)
  quorvane_links_to(${target} Qt6::Widgets has_widgets)
  if(has_gui OR has_widgets)
    list(APPEND headers <QColor> <QImage> <QPainter> <QPainterPath> <QPointF> <QRectF> <QSizeF>)
  endif()
  if(has_widgets)
    list(APPEND headers <QApplication> <QLabel> <QMouseEvent> <QVBoxLayout> <QWidget>)
  endif()
  quorvane_links_to(${target} nlohmann_json::nlohmann_json has_json)
  if(has_json)
    list(APPEND headers <nlohmann/json.hpp>)
  endif()
  if(P_TESTS)
    list(APPEND headers <QTemporaryDir> <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
