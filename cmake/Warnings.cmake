# Warnings for every target of the project.
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpointer-arith -Wcast-align
                    -Wformat=2)
# A switch over an enum without a default must name every value: where a new value is
# forgotten (an outcome kind without its result word), the build stops.
add_compile_options(-Werror=switch)

# The same for every switch over an enum of the project's own code, also one with a
# default: a default must not take in a value that was added later unseen. Added to the
# project's own folders only (see CMakeLists.txt), after the third-party code that the
# Windows build compiles from source.
set(ZANFER_OWN_CODE_WARNINGS -Werror=switch-enum)
