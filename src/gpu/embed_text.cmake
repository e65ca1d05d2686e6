# Turns a text file into a C++ source that defines one character array holding it.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_text.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"namespace quarvel {\nnamespace gpu {\nnamespace detail {\n"
"extern const char ${SYMBOL}[];\n"
"const char ${SYMBOL}[${byte_count} + 1] = {\n${bytes}0};\n"
"}  // namespace detail\n}  // namespace gpu\n}  // namespace quarvel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
