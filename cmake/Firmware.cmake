# The firmware that this build carries: its Intel HEX file, version text and build
# number. A release of new firmware names all three at configure time:
#
#   cmake --preset default -B build/release -DZANFER_FIRMWARE_HEX=/path/fw.hex \
#         -DZANFER_FIRMWARE_VERSION=3.18.2 -DZANFER_FIRMWARE_BUILD=650
#
# Without them the build carries the stand-in image under resources/firmware. The
# version becomes string table entry 137 and the build FIRMWARE_BUILD (a generated
# header); the dialog's caption, its About box, `zanfer-update --version` and the build
# test all read those two. The image itself is checked record by record before anything
# that embeds it is built (see resources/CMakeLists.txt).

set(ZANFER_STAND_IN_FIRMWARE "${PROJECT_SOURCE_DIR}/resources/firmware/6800-3.17.17-614.hex")
set(ZANFER_STAND_IN_VERSION "3.17.17")
set(ZANFER_STAND_IN_BUILD "614")

set(ZANFER_FIRMWARE_HEX "${ZANFER_STAND_IN_FIRMWARE}" CACHE FILEPATH
    "Intel HEX file of the firmware the programs carry")
set(ZANFER_FIRMWARE_VERSION "" CACHE STRING
    "Version text of ZANFER_FIRMWARE_HEX (string table entry 137)")
set(ZANFER_FIRMWARE_BUILD "" CACHE STRING "Build number of ZANFER_FIRMWARE_HEX (FIRMWARE_BUILD)")

get_filename_component(_zanfer_hex "${ZANFER_FIRMWARE_HEX}" ABSOLUTE)
get_filename_component(_zanfer_stand_in "${ZANFER_STAND_IN_FIRMWARE}" ABSOLUTE)
if(_zanfer_hex STREQUAL _zanfer_stand_in)
    set(ZANFER_FIRMWARE_IS_STAND_IN ON)
else()
    set(ZANFER_FIRMWARE_IS_STAND_IN OFF)
endif()

# The stand-in's own identity is the default; another image must say what it is, or
# the build test would compare units with a build that the image does not have.
set(ZANFER_FIRMWARE_VERSION_TEXT "${ZANFER_FIRMWARE_VERSION}")
set(ZANFER_FIRMWARE_BUILD_NUMBER "${ZANFER_FIRMWARE_BUILD}")
if(ZANFER_FIRMWARE_IS_STAND_IN)
    if(ZANFER_FIRMWARE_VERSION_TEXT STREQUAL "")
        set(ZANFER_FIRMWARE_VERSION_TEXT "${ZANFER_STAND_IN_VERSION}")
    endif()
    if(ZANFER_FIRMWARE_BUILD_NUMBER STREQUAL "")
        set(ZANFER_FIRMWARE_BUILD_NUMBER "${ZANFER_STAND_IN_BUILD}")
    endif()
elseif(ZANFER_FIRMWARE_VERSION_TEXT STREQUAL "" OR ZANFER_FIRMWARE_BUILD_NUMBER STREQUAL "")
    message(FATAL_ERROR "ZANFER_FIRMWARE_HEX=${ZANFER_FIRMWARE_HEX} needs "
                        "-DZANFER_FIRMWARE_VERSION=<version text> and "
                        "-DZANFER_FIRMWARE_BUILD=<build number> as well")
endif()

if(NOT EXISTS "${_zanfer_hex}" OR IS_DIRECTORY "${_zanfer_hex}")
    message(FATAL_ERROR "ZANFER_FIRMWARE_HEX: no file ${ZANFER_FIRMWARE_HEX}")
endif()
set(ZANFER_FIRMWARE_HEX_FILE "${_zanfer_hex}")
# Printable text on one line: it goes into the string table and the window's caption.
if(NOT ZANFER_FIRMWARE_VERSION_TEXT MATCHES "^[!-~][ -~]*$" OR
   ZANFER_FIRMWARE_VERSION_TEXT MATCHES "  ")
    message(FATAL_ERROR "ZANFER_FIRMWARE_VERSION \"${ZANFER_FIRMWARE_VERSION_TEXT}\": give "
                        "printable text such as 3.18.2")
endif()
# Decimal, and small enough for an int, which the instrument's build is compared as.
string(LENGTH "${ZANFER_FIRMWARE_BUILD_NUMBER}" _zanfer_build_digits)
if(NOT ZANFER_FIRMWARE_BUILD_NUMBER MATCHES "^[0-9]+$" OR _zanfer_build_digits GREATER 9)
    message(FATAL_ERROR "ZANFER_FIRMWARE_BUILD \"${ZANFER_FIRMWARE_BUILD_NUMBER}\": give a "
                        "decimal number of at most 9 digits")
endif()
math(EXPR ZANFER_FIRMWARE_BUILD_NUMBER "${ZANFER_FIRMWARE_BUILD_NUMBER}")  # drops leading zeros

message(STATUS "Firmware carried: ${ZANFER_FIRMWARE_HEX_FILE}, version "
               "${ZANFER_FIRMWARE_VERSION_TEXT}, build ${ZANFER_FIRMWARE_BUILD_NUMBER}")

# FIRMWARE_BUILD for the code, in a header of the build tree.
set(ZANFER_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
file(WRITE "${ZANFER_GENERATED_DIR}/update/FirmwareBuild.h.new"
     "#pragma once\n// Generated from ZANFER_FIRMWARE_BUILD at configure time: do not edit.\n\n"
     "// Build number of the carried firmware, compared with the instrument's build.\n"
     "constexpr int FIRMWARE_BUILD = ${ZANFER_FIRMWARE_BUILD_NUMBER};\n")
file(COPY_FILE "${ZANFER_GENERATED_DIR}/update/FirmwareBuild.h.new"
     "${ZANFER_GENERATED_DIR}/update/FirmwareBuild.h" ONLY_IF_DIFFERENT)
