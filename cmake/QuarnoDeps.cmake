# Third-party libraries, all from Debian packages. The Windows cross build gets
# the header-only ones through a staging folder holding only their own include
# directories (cmake/QuarnoDepsHeaderOnly.cmake).
if(WIN32 OR QUARNO_FUZZ)
  include(QuarnoDepsHeaderOnly)
  return()
endif()

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 CONFIG QUIET)
find_package(nlohmann_json REQUIRED)

add_library(quarno_dep_spdlog INTERFACE)
target_link_libraries(quarno_dep_spdlog INTERFACE spdlog::spdlog fmt::fmt)
add_library(quarno::dep_spdlog ALIAS quarno_dep_spdlog)

add_library(quarno_dep_cli11 INTERFACE)
if(TARGET CLI11::CLI11)
  target_link_libraries(quarno_dep_cli11 INTERFACE CLI11::CLI11)
endif()
add_library(quarno::dep_cli11 ALIAS quarno_dep_cli11)


add_library(quarno_dep_json INTERFACE)
target_link_libraries(quarno_dep_json INTERFACE nlohmann_json::nlohmann_json)
add_library(quarno::dep_json ALIAS quarno_dep_json)

# libsodium: secret protection, SHA-256 and the secure random source of the accounts.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(quarno_dep_sodium INTERFACE)
target_link_libraries(quarno_dep_sodium INTERFACE PkgConfig::SODIUM)
add_library(quarno::dep_sodium ALIAS quarno_dep_sodium)

# nettle: MD5, the checksum Drive lists for every file, so an upload can tell
# a file already there from another one of the same name and size.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
add_library(quarno_dep_nettle INTERFACE)
target_link_libraries(quarno_dep_nettle INTERFACE PkgConfig::NETTLE)
add_library(quarno::dep_nettle ALIAS quarno_dep_nettle)
