# Writes OUTPUT, a C++ source holding each of FILES (paths joined by commas)
# as an array of bytes, and webfiles(), which lists them by file name: the web
# page built into the program with nothing but CMake, at build time.
#   cmake -DFILES=a.html,b.js -DOUTPUT=webfiles.cpp -P embed.cmake
string(REPLACE "," ";" files "${FILES}")
set(arrays "")
set(entries "")
set(number 0)
foreach(file ${files})
  file(READ ${file} hex HEX)
  # Sixteen bytes a line, each as 0xNN.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name ${file} NAME)
  string(APPEND arrays "// ${name}\nconst unsigned char file${number}[] = {\n    ${bytes}};\n")
  string(APPEND entries "        {\"${name}\", {reinterpret_cast<const char*>(file${number}), sizeof file${number}}},\n")
  math(EXPR number "${number} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by plateviewd/web/embed.cmake from plateviewd/web/: do not edit.
#include \"plateviewd/webfiles.h\"

namespace plateviewd {
namespace {

${arrays}
}  // namespace

std::vector<webfile> webfiles()
{
    return {
${entries}    };
}

}  // namespace plateviewd
")
# Replaced only when changed, so that an unchanged page is not compiled again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
