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

add_library(quarno_dep_openmp INTERFACE)
find_package(OpenMP QUIET)
if(OpenMP_CXX_FOUND AND WIN32)
  # FindOpenMP names mingw's import library (libgomp.dll.a) by its full path,
  # which would tie quarno.exe to libgomp-1.dll despite -static. The driver's
  # own -fopenmp lets -static pick libgomp.a (and winpthreads) instead.
  target_compile_options(quarno_dep_openmp INTERFACE -fopenmp)
  target_link_options(quarno_dep_openmp INTERFACE -fopenmp)
elseif(OpenMP_CXX_FOUND)
  target_link_libraries(quarno_dep_openmp INTERFACE OpenMP::OpenMP_CXX)
endif()
add_library(quarno::dep_openmp ALIAS quarno_dep_openmp)
