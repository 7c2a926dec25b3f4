// readregions [any|eu|us|br]: reads plates for train/reader/evaluate.py
// through the library itself, with the plate formats of that region (any by
// default).
//
// Each line of standard input gives one line of output. "PHOTO<TAB>X<TAB>Y
// <TAB>WIDTH<TAB>HEIGHT" reads the upright box of the photo in its pixels;
// "PICTURE" alone reads a picture that is already straightened (grey,
// the network's input size), as the validation pictures are. The output:
// "TEXT<TAB>CONFIDENCE<TAB>MICROSECONDS", then "<TAB>TEXT<TAB>CONFIDENCE" for
// each alternative, best first; MICROSECONDS is the time of the reading
// alone, photo already read, with OpenCV single-threaded. A picture that cannot be read or a region the
// reader refuses gives "!<TAB>" and the reason.
#include "platereader/platereader.h"
#include "platereader/stages.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

platereader::reading readstraightened(const cv::Mat& picture, platereader::region formats)
{
    CV_Assert(picture.type() == CV_8UC1 && picture.rows == platereader::inputheight &&
              picture.cols == platereader::inputwidth);
    const std::vector<platereader::alternative> texts =
        platereader::rankformats(platereader::readtexts(picture), formats);
    return {texts.front().text, texts.front().confidence, texts};
}

}  // namespace

int main(int argc, char** argv)
{
    const char* names[] = {"any", "eu", "us", "br"};
    platereader::region formats = platereader::region::any;
    if (argc > 2 || (argc == 2 && std::find_if(std::begin(names), std::end(names), [&](const char* n) {
                                      return std::strcmp(n, argv[1]) == 0;
                                  }) == std::end(names))) {
        std::cerr << "usage: readregions [any|eu|us|br] < regions\n";
        return 2;
    }
    for (int i = 0; argc == 2 && i < 4; ++i)
        if (std::strcmp(names[i], argv[1]) == 0)
            formats = static_cast<platereader::region>(i);

    cv::setNumThreads(1);
    std::string line, lastpath;
    cv::Mat photo;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string path;
        cv::Rect box;
        std::getline(fields, path, '\t');
        const bool straightened = fields.eof();
        if (!straightened && !(fields >> box.x >> box.y >> box.width >> box.height)) {
            std::cout << "!\tnot PHOTO X Y WIDTH HEIGHT: " << line << '\n';
            continue;
        }
        if (path != lastpath) {
            photo = cv::imread(path, straightened ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
            lastpath = path;
        }
        if (photo.empty()) {
            std::cout << "!\tcannot read " << path << '\n';
            continue;
        }
        try {
            const auto start = std::chrono::steady_clock::now();
            const platereader::reading r =
                straightened ? readstraightened(photo, formats) : platereader::readplate(photo, box, formats);
            const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            std::cout << r.text << '\t' << r.confidence << '\t' << took.count();
            for (const platereader::alternative& a : r.alternatives)
                std::cout << '\t' << a.text << '\t' << a.confidence;
            std::cout << '\n';
        } catch (const cv::Exception& e) {
            std::cout << "!\t" << e.err << '\n';
        }
    }
    return 0;
}
