// The web page's files, built into the program: plateviewd/web/embed.cmake
// writes webfiles.cpp from the files of plateviewd/web/ at build time.
#pragma once

#include <string_view>
#include <vector>

namespace plateviewd {

struct webfile {
    std::string_view name;   // its file name in plateviewd/web/, as "app.js"
    std::string_view bytes;  // the file as it stands there
};

std::vector<webfile> webfiles();

}  // namespace plateviewd
