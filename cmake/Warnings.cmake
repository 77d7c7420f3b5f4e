# Warnings for every target of the project.
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpointer-arith -Wcast-align
                    -Wformat=2)
