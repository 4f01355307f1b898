# One library per source folder: every .cpp directly in the folder (backend
# subfolders are added by the folder's own CMakeLists). The link graph is the
# architecture, so each library names exactly what it builds on.
function(quarno_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(quarno_${name} STATIC ${_srcs} ${ARG_SOURCES})
  add_library(quarno::${name} ALIAS quarno_${name})
  target_include_directories(quarno_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarno_${name} PUBLIC ${ARG_DEPS})
endfunction()
