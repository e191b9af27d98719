# Precompiled headers: Qt's and GoogleTest's headers take most of each file's compile time, so every
# target with many sources parses them once. Off for builds that check each file's own includes.
option(TEMPOLIN_PCH "Precompile the Qt and GoogleTest headers" ON)

set(_tempolin_pch_core
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QString>
  <QStringList> <QTimer>
  <algorithm> <array> <chrono> <functional> <memory> <optional> <string> <vector>)
set(_tempolin_pch_widgets
  <QAction> <QApplication> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QPushButton> <QTabWidget>
  <QWidget>)

# tempolin_precompile(target [WIDGETS] [TEST]): WIDGETS for targets that see Qt Widgets, TEST for
# GoogleTest programs.
function(tempolin_precompile target)
  if(NOT TEMPOLIN_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "WIDGETS;TEST" "" "" ${ARGN})
  set(_headers ${_tempolin_pch_core})
  if(ARG_WIDGETS)
    list(APPEND _headers ${_tempolin_pch_widgets})
  endif()
  if(ARG_TEST)
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()
