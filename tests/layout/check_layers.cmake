# The folders' dependencies run one way: app/ over the subsystems over base/.
# Reads every source's includes and fails on one that points the wrong way.
#   cmake -DROOT=<source folder> -P check_layers.cmake
#
# What each folder's library may include besides itself. Glue (files named
# *_form.cpp, which bind a core to the main window and are built into the
# shell's library) may include any folder; nothing else outside app/
# includes app/.
cmake_minimum_required(VERSION 3.25)
set(allowed_base "")
set(allowed_pictures base)
set(allowed_exchange base)
set(allowed_directory base)
set(allowed_contactlog base)
set(allowed_history base pictures exchange contactlog)
set(allowed_editor base)
set(allowed_network base directory)
set(allowed_templates base pictures)
# The directory's echo station: a program of its own on the cores, no window.
set(allowed_rodix-service/echo base exchange directory)
set(folders base pictures contactlog exchange directory history editor network templates rodix-service/echo)

set(faults "")
foreach(folder IN LISTS folders)
  file(GLOB sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*$" "\\1" target "${line}")
      if(target STREQUAL folder OR target IN_LIST allowed_${folder})
        continue()
      endif()
      if(name MATCHES "_form\\.cpp$")
        continue()
      endif()
      if(NOT target IN_LIST folders AND NOT target STREQUAL "app")
        continue() # a system or library header with a folder in its name
      endif()
      list(APPEND faults "${source}: ${line}")
    endforeach()
  endforeach()
endforeach()

# Every definition of a main-window method lives in app/sstvform.cpp or in a
# file whose name says it is glue.
file(GLOB_RECURSE all RELATIVE "${ROOT}" "${ROOT}/*.cpp")
foreach(source IN LISTS all)
  if(source MATCHES "^(build|tests|bench|fuzz)" OR source STREQUAL "app/sstvform.cpp" OR source MATCHES "_form\\.cpp$")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" defs REGEX "TSSTVForm::[A-Za-z_0-9]+\\(")
  foreach(line IN LISTS defs)
    if(line MATCHES "^[A-Za-z].*TSSTVForm::[A-Za-z_0-9]+\\(")
      list(APPEND faults "${source}: defines a main-window method outside a *_form.cpp file: ${line}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the direction of the layers:\n  ${text}")
endif()
message(STATUS "layers: every include runs one way")
