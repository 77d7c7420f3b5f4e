# Warnings for every target of the project.
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpointer-arith -Wcast-align
                    -Wformat=2)
# A switch over an enum without a default must name every value: where a new value is
# forgotten (an outcome kind without its result word), the build stops.
add_compile_options(-Werror=switch)
