# What the Windows build needs beyond the shared set-up.

# One .exe that runs alone: the C++ runtime, libgcc and winpthreads linked in, so that
# only the system's own DLLs are loaded. Stripped but in Debug: what users receive
# carries no symbols.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<NOT:$<CONFIG:Debug>>:-s>)
# Every call that takes or gives text is the wide (UTF-16) one: an unsuffixed name such as
# CreateFile builds to CreateFileW, never to the ANSI form that loses what the code page
# lacks (scripts/lint refuses both the ANSI and the unsuffixed forms in Windows code).
add_compile_definitions(UNICODE _UNICODE)
# printf and friends as C99 has them (%zu, %lld), not as the old msvcrt.dll does.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# CLI11 is header-only: the build host's copy serves. Only its own folder is put on the
# include path, never the host's /usr/include as a whole.
if(NOT TARGET CLI11::CLI11)
    find_path(ZANFER_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              NO_DEFAULT_PATH)
    if(NOT ZANFER_CLI11_HEADERS)
        message(FATAL_ERROR "CLI11's headers were not found (Debian: libcli11-dev)")
    endif()
    set(cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
    file(MAKE_DIRECTORY ${cli11_include})
    file(CREATE_LINK ${ZANFER_CLI11_HEADERS}/CLI ${cli11_include}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_include})
endif()

# nlohmann-json is header-only too; the same is done for it.
if(NOT TARGET nlohmann_json::nlohmann_json)
    find_path(ZANFER_NLOHMANN_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              NO_DEFAULT_PATH)
    if(NOT ZANFER_NLOHMANN_HEADERS)
        message(FATAL_ERROR "nlohmann-json's headers were not found (Debian: nlohmann-json3-dev)")
    endif()
    set(nlohmann_include ${CMAKE_BINARY_DIR}/nlohmann-include)
    file(MAKE_DIRECTORY ${nlohmann_include})
    file(CREATE_LINK ${ZANFER_NLOHMANN_HEADERS}/nlohmann ${nlohmann_include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                                  ${nlohmann_include})
endif()

# GoogleTest built from Debian's sources with this toolchain.
if(ZANFER_BUILD_TESTS AND NOT TARGET GTest::gtest)
    set(ZANFER_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")
    if(NOT EXISTS ${ZANFER_GOOGLETEST_SOURCES}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest's sources were not found in ${ZANFER_GOOGLETEST_SOURCES} "
                            "(Debian: googletest)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZANFER_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL
                     SYSTEM)
    # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main.
endif()
