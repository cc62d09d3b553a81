# Turns one file into a C++ source that serves its bytes as a string_view:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_file.cmake
# A zero byte follows the data, so an empty file still makes a valid array.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace kelo::embedded {\n\n"
  "namespace {\nconst unsigned char bytes[] = {\n${bytes}0x00};\n}\n\n"
  "std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(bytes), sizeof bytes - 1}; }\n\n"
  "} // namespace kelo::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
