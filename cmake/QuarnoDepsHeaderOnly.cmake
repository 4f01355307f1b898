# Header-only forms of the libraries, for builds that cannot link Debian's
# compiled ones: the Windows cross build and the libc++ fuzzing build. The
# staging folder holds only the libraries' own include directories, never the
# whole of /usr/include.
set(_stage ${CMAKE_BINARY_DIR}/header-stage/include)
file(MAKE_DIRECTORY ${_stage})
foreach(dir spdlog fmt CLI nlohmann)
  if(NOT EXISTS ${_stage}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_stage}/${dir} SYMBOLIC)
  endif()
endforeach()

foreach(dep spdlog cli11 json)
  add_library(quarno_dep_${dep} INTERFACE)
  target_include_directories(quarno_dep_${dep} SYSTEM INTERFACE ${_stage})
  add_library(quarno::dep_${dep} ALIAS quarno_dep_${dep})
endforeach()
target_compile_definitions(quarno_dep_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
