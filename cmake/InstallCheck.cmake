# `cmake --install` copies what a build made and builds nothing itself. Before anything is
# copied, check that the build made all of it: an install after a partial build
# (scripts/demo builds only the command-line program and the simulator) then stops before
# its first file, saying what to run, instead of failing halfway with some programs
# already copied. The names are generator expressions, so this may come before the
# targets are defined.
set(zanfer_install_needs
    "$<$<TARGET_EXISTS:zanfer-update>:$<TARGET_FILE:zanfer-update>>"
    "$<$<TARGET_EXISTS:zanfer-sim>:$<TARGET_FILE:zanfer-sim>>"
    "$<$<TARGET_EXISTS:ZanferUpdate>:$<TARGET_FILE:ZanferUpdate>>"
    "$<$<TARGET_EXISTS:zanfer_update_man>:${CMAKE_BINARY_DIR}/app/cli/zanfer-update.1.gz>"
    "$<$<TARGET_EXISTS:zanfer_sim_man>:${CMAKE_BINARY_DIR}/sim/zanfer-sim.1.gz>"
    "$<$<TARGET_EXISTS:zanfer_gui_man>:${CMAKE_BINARY_DIR}/app/gui/ZanferUpdate.1.gz>"
    "$<$<TARGET_EXISTS:zanfer_package_doc>:${CMAKE_BINARY_DIR}/package-doc/changelog.gz>")
install(CODE "
    set(missing \"\")
    foreach(file IN ITEMS ${zanfer_install_needs})
        if(NOT file STREQUAL \"\" AND NOT EXISTS \"\${file}\")
            string(APPEND missing \"\\n  \${file}\")
        endif()
    endforeach()
    if(missing)
        message(FATAL_ERROR \"Nothing was installed: the build has not made\${missing}\\n\"
                            \"Build everything first: cmake --build ${CMAKE_BINARY_DIR}\")
    endif()
")
