/*
 * Spreads a grey crop's histogram over the full range, into a new picture.
 */
#include "platefindv1/stages.h"

#include <opencv2/imgproc.hpp>

namespace platefindv1 {

cv::Mat equalizeplate(const cv::Mat& grey)
{
    cv::Mat equalized;
    cv::equalizeHist(grey, equalized);
    return equalized;
}

}  // namespace platefindv1
