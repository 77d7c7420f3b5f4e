# What the Windows build needs beyond the shared set-up.

# One .exe that runs alone: the C++ runtime, libgcc and winpthreads linked in, so that
# only the system's own DLLs are loaded. Stripped but in Debug: what users receive
# carries no symbols.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<NOT:$<CONFIG:Debug>>:-s>)
# Every call that takes or gives text is the wide (UTF-16) one: an unsuffixed name such as
# CreateFile builds to CreateFileW, never to the ANSI form that loses what the code page
# lacks (scripts/lint refuses both the ANSI and the unsuffixed forms in Windows code).
add_compile_definitions(UNICODE _UNICODE)
# The programs' resource scripts (version, icon, manifest; the carried firmware).
enable_language(RC)
# The year of LegalCopyright in the version resources: the build's own (SOURCE_DATE_EPOCH
# when set, so that a rebuild makes the same file).
string(TIMESTAMP ZANFER_BUILD_YEAR "%Y")

# zanfer_windows_icon(<ico>): a rule that makes the programs' icon, in the form a
# resource script takes, from the same picture as the Linux program's.
function(zanfer_windows_icon ico)
    find_program(ZANFER_CONVERT convert REQUIRED)
    set(png ${PROJECT_SOURCE_DIR}/resources/gui/zanfer-update.png)
    add_custom_command(OUTPUT ${ico}
        COMMAND ${ZANFER_CONVERT} ${png} -define icon:auto-resize=48 ${ico}
        DEPENDS ${png} VERBATIM)
endfunction()

# Code signing: with a certificate and its key named, both programs are signed as soon as
# they are linked (scripts/sign-windows-program, Debian's osslsigncode). Unsigned
# otherwise, as a development build is.
set(ZANFER_SIGNING_CERT "" CACHE FILEPATH "Code-signing certificate for the Windows programs")
set(ZANFER_SIGNING_KEY "" CACHE FILEPATH "Private key of ZANFER_SIGNING_CERT")
set(ZANFER_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File that holds the password of ZANFER_SIGNING_KEY, when it has one")
set(ZANFER_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "Time-stamping service (RFC 3161) for the signatures; none when empty")
if(ZANFER_SIGNING_CERT OR ZANFER_SIGNING_KEY)
    if(NOT EXISTS "${ZANFER_SIGNING_CERT}" OR NOT EXISTS "${ZANFER_SIGNING_KEY}")
        message(FATAL_ERROR "Signing needs both ZANFER_SIGNING_CERT and ZANFER_SIGNING_KEY "
                            "to name files")
    endif()
    find_program(ZANFER_OSSLSIGNCODE osslsigncode REQUIRED)
endif()

# zanfer_sign_windows_program(<target>): signs the program after each link, when signing
# is configured.
function(zanfer_sign_windows_program target)
    if(NOT ZANFER_SIGNING_CERT)
        return()
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign-windows-program "${ZANFER_SIGNING_CERT}"
                "${ZANFER_SIGNING_KEY}" $<TARGET_FILE:${target}>
                "${ZANFER_SIGNING_PASSWORD_FILE}" "${ZANFER_SIGNING_TIMESTAMP_URL}"
        COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
        VERBATIM)
endfunction()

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

# libgcrypt and libgpg-error, linked in like the runtime (Debian: libgcrypt-mingw-w64-dev).
find_path(ZANFER_GCRYPT_HEADERS gcrypt.h)
find_library(ZANFER_GCRYPT_LIBRARY NAMES libgcrypt.a)
find_library(ZANFER_GPG_ERROR_LIBRARY NAMES libgpg-error.a)
if(NOT ZANFER_GCRYPT_HEADERS OR NOT ZANFER_GCRYPT_LIBRARY OR NOT ZANFER_GPG_ERROR_LIBRARY)
    message(FATAL_ERROR "libgcrypt for MinGW-w64 was not found (Debian: libgcrypt-mingw-w64-dev)")
endif()
add_library(zanfer_gcrypt INTERFACE)
target_include_directories(zanfer_gcrypt SYSTEM INTERFACE ${ZANFER_GCRYPT_HEADERS})
target_link_libraries(zanfer_gcrypt INTERFACE ${ZANFER_GCRYPT_LIBRARY} ${ZANFER_GPG_ERROR_LIBRARY}
                                              ws2_32)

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
