# The warnings of every build (the presets, fuzz/ and bench/), all of them errors. Conversions
# are spelled out, so that a narrowing or a change of sign is always one that was meant.
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror)
