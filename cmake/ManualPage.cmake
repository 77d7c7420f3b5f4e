# zanfer_manual_page(<program> <page target> <one-line name> [VERSION <text>]): the
# program's manual page, made from its --help (and its --version, or VERSION where the
# program has none) with help2man at build time, so that it never says other than the
# program does; compressed and installed with it. Without help2man the program is
# installed without its page, and the configuration says so.
find_program(HELP2MAN help2man)
function(zanfer_manual_page program target name)
    cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
    if(NOT HELP2MAN)
        message(WARNING "help2man not found (scripts/install-deps installs it): ${program} "
                        "is installed without its manual page")
        return()
    endif()
    set(version_option "")
    if(ARG_VERSION)
        set(version_option --version-string=${ARG_VERSION})
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr ${version_option} --name ${name}
                --output ${page} $<TARGET_FILE:${program}>
        COMMAND gzip -9 -n -f ${page}
        DEPENDS ${program}
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
