// The network itself, for any model with its inputs and outputs: the model
// built into the library is the project's ONNX file, a network read from its
// bytes is the embedded one, the embedded one runs on oneDNN with OpenCV's
// output and other models on OpenCV, its output has the agreed shape and
// ranges, and threads running it at once get what one thread alone gets.
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

cv::Mat blobof(cv::Size size, unsigned texture)
{
    const float across = static_cast<float>(size.width), down = static_cast<float>(size.height);
    const cv::Mat car = testhelpers::drawcar(size, {{{across / 2, down * 0.6f}, {across / 4, across / 18}, 0.0f}}, texture);
    return platefindv3::makeblob(platefindv3::scalephoto(car, platefindv3::networkscale(size)));
}

// The same output to the bit.
void expectsame(const cv::Mat& got, const cv::Mat& expected)
{
    ASSERT_EQ(got.total(), expected.total());
    ASSERT_EQ(got.type(), expected.type());
    EXPECT_EQ(std::memcmp(got.ptr(), expected.ptr(), got.total() * got.elemSize()), 0);
}

TEST(embeddedmodel, isthemodelfile)
{
    const platefindv3::modelbytes model = platefindv3::embeddedmodel();
    const std::string file = testhelpers::readbytes(PLATEFINDV3_MODEL_FILE);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::string(model.data, model.size), file);
}

// A network read from the model's bytes, run on blobs of several sizes one
// after another, gives what the embedded model's network gives.
TEST(readnetwork, themodelsbytesgivetheembeddednetwork)
{
    platefindv3::platenetwork network = platefindv3::readnetwork(platefindv3::embeddedmodel());
    const cv::Size sizes[] = {{640, 480}, {160, 160}, {1000, 333}, {640, 480}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat blob = blobof(size, 4);
        expectsame(platefindv3::runnetwork(network, blob),
                   platefindv3::runnetwork(platefindv3::embeddednetwork(), blob));
    }
}

// The embedded model runs on oneDNN, and its output is OpenCV's within
// 1e-4 on scores and 1e-4 of the side (at least 1e-3 pixels) on distances, at
// the search's sizes and the second look's: measured up to 5e-7 on scores
// and 3.5e-4 pixels on distances.
TEST(runnetwork, fastnetworkgivesopencvsoutput)
{
    platefindv3::platenetwork network = platefindv3::readnetwork(platefindv3::embeddedmodel());
    ASSERT_TRUE(network.fast);
    platefindv3::platenetwork opencv{network.model, nullptr};
    const cv::Size sizes[] = {{640, 384}, {640, 480}, {640, 640}, {480, 640}, {160, 160}, {1000, 333}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat blob = blobof(size, 5);
        const cv::Mat fast = platefindv3::runnetwork(network, blob);
        const cv::Mat expected = platefindv3::runnetwork(opencv, blob);
        ASSERT_EQ(fast.size, expected.size);
        const std::size_t cells = static_cast<std::size_t>(fast.size[2]) * static_cast<std::size_t>(fast.size[3]);
        const float* got = fast.ptr<float>();
        const float* wanted = expected.ptr<float>();
        std::size_t far = 0;
        for (std::size_t i = 0; i < cells; ++i)
            far += std::abs(got[i] - wanted[i]) > 1e-4f;
        for (std::size_t i = cells; i < 5 * cells; ++i)
            far += std::abs(got[i] - wanted[i]) > std::max(1e-3f, 1e-4f * std::abs(wanted[i]));
        EXPECT_EQ(far, 0u);
    }
}

// A size run again after more sizes than the network keeps is built again,
// and gives what it gave at first.
TEST(runnetwork, sizesbeyondthekeptonesarebuiltagain)
{
    platefindv3::platenetwork network = platefindv3::readnetwork(platefindv3::embeddedmodel());
    ASSERT_TRUE(network.fast);
    // Blobs of the pictures' own sizes, each a different one.
    const auto blobofwidth = [](int width) { return platefindv3::makeblob(testhelpers::drawcar({width, 64}, {}, 3)); };
    const cv::Mat blob = blobofwidth(64);
    const cv::Mat first = platefindv3::runnetwork(network, blob).clone();
    for (std::size_t i = 0; i <= fastnetwork::keptsizes; ++i)
        platefindv3::runnetwork(network, blobofwidth(96 + 32 * static_cast<int>(i)));
    expectsame(platefindv3::runnetwork(network, blob), first);
}

// A model with a layer that the fast network does not run, or runs
// otherwise than OpenCV (tests/platefindv3/models/makemodels.py writes them),
// runs on OpenCV's DNN module.
TEST(readnetwork, modelsthefastnetworkcannotrunrunonopencv)
{
    const char* const models[] = {"tanh.onnx", "product.onnx"};
    for (const char* const name : models) {
        SCOPED_TRACE(name);
        const std::string bytes = testhelpers::readbytes(std::string(PLATEFINDV3_TEST_MODELS) + "/" + name);
        ASSERT_FALSE(bytes.empty());
        platefindv3::platenetwork network = platefindv3::readnetwork({bytes.data(), bytes.size()});
        EXPECT_FALSE(network.fast);
        const cv::Mat blob = blobof({64, 32}, 2);
        const cv::Mat out = platefindv3::runnetwork(network, blob);
        cv::dnn::Net opencv = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        opencv.setInput(blob, platefindv3::inputname);
        expectsame(out, opencv.forward(platefindv3::outputname));
    }
}

// The calling thread's OpenMP thread count, which oneDNN's kernels follow,
// and the image library's are as they were after a run on oneDNN.
TEST(runnetwork, changesnothreadsetting)
{
    std::thread([] {
        omp_set_num_threads(3);
        const int opencvthreads = cv::getNumThreads();
        platefindv3::platenetwork& network = platefindv3::embeddednetwork();
        ASSERT_TRUE(network.fast);
        platefindv3::runnetwork(network, blobof({320, 224}, 1));
        EXPECT_EQ(omp_get_max_threads(), 3);
        EXPECT_EQ(cv::getNumThreads(), opencvthreads);
    }).join();
}

// 1 x 5 x H / cellsize x W / cellsize; scores in [0, 1], distances finite and
// not negative.
TEST(runnetwork, outputasagreed)
{
    const cv::Size sizes[] = {{640, 480}, {480, 640}, {640, 96}, {1000, 333}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const cv::Mat blob = blobof(size, 3);
        const cv::Mat out = platefindv3::runnetwork(platefindv3::embeddednetwork(), blob);
        ASSERT_EQ(out.dims, 4);
        ASSERT_EQ(out.type(), CV_32F);
        EXPECT_EQ(out.size[0], 1);
        EXPECT_EQ(out.size[1], 5);
        EXPECT_EQ(out.size[2], blob.size[2] / platefindv3::cellsize);
        EXPECT_EQ(out.size[3], blob.size[3] / platefindv3::cellsize);
        const std::size_t cells = static_cast<std::size_t>(out.size[2]) * static_cast<std::size_t>(out.size[3]);
        const float* values = out.ptr<float>();
        std::size_t badscores = 0, baddistances = 0;
        for (std::size_t i = 0; i < cells; ++i)
            badscores += !(values[i] >= 0.0f && values[i] <= 1.0f);
        for (std::size_t i = cells; i < 5 * cells; ++i)
            baddistances += !(std::isfinite(values[i]) && values[i] >= 0.0f);
        EXPECT_EQ(badscores, 0u);
        EXPECT_EQ(baddistances, 0u);
    }
}

// Each thread has a network of its own: eight threads at once, each on
// pictures of its own sizes, get exactly what one thread gets for them one
// after the other.
TEST(runnetwork, threadsatoncegetwhatonegets)
{
    constexpr int threads = 8;
    constexpr int rounds = 3;
    std::vector<cv::Mat> blobs;
    for (int t = 0; t < threads; ++t)
        blobs.push_back(blobof({640 - 32 * t, 480 - 16 * t}, static_cast<unsigned>(t + 1)));
    std::vector<cv::Mat> alone;
    for (const cv::Mat& blob : blobs)
        alone.push_back(platefindv3::runnetwork(platefindv3::embeddednetwork(), blob));

    std::vector<std::vector<cv::Mat>> together(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                together[static_cast<std::size_t>(t)].push_back(platefindv3::runnetwork(
                    platefindv3::embeddednetwork(), blobs[static_cast<std::size_t>((t + r) % threads)]));
        });
    for (std::thread& t : running)
        t.join();
    for (int t = 0; t < threads; ++t)
        for (int r = 0; r < rounds; ++r) {
            SCOPED_TRACE(testing::Message() << "thread " << t << ", round " << r);
            expectsame(together[static_cast<std::size_t>(t)][static_cast<std::size_t>(r)],
                       alone[static_cast<std::size_t>((t + r) % threads)]);
        }
}

}  // namespace

// The second look, for any model: wide boxes stay as they are, the order
// stays, a small box's score becomes the mean of the search's and the second
// look's (so between half of it and half of it plus one half), and every box,
// looked at again or not, lies inside the photo.
TEST(refinesmallplates, keepswideboxesandorderaveragesscores)
{
    const cv::Size size(1280, 960);  // searched at half its size
    const cv::Mat car = testhelpers::drawcar(size, {{{640, 600}, {110, 24}, 0.0f}}, 3);
    const std::vector<platefindv3::scoredbox> found = {
        {{500, 500, 200, 40}, 0.9f},  // 100 network pixels wide: not looked at again
        {{585, 588, 110, 24}, 0.8f},  // 55: on the drawn plate
        {{0, 0, 60, 14}, 0.7f},       // in the corner, the patch mostly outside the photo
        {{1250, 950, 30, 10}, 0.5f},  // in the other corner
    };
    const std::vector<platefindv3::scoredbox> refined =
        platefindv3::refinesmallplates(platefindv3::embeddednetwork(), car, found, platefindv3::networkscale(size));
    ASSERT_EQ(refined.size(), found.size());
    EXPECT_EQ(refined[0].box, found[0].box);
    EXPECT_EQ(refined[0].score, found[0].score);
    const cv::Rect2f photo(0, 0, static_cast<float>(size.width), static_cast<float>(size.height));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GE(refined[i].score, 0.5f * found[i].score);
            EXPECT_LE(refined[i].score, 0.5f * found[i].score + 0.5f);
        }
        EXPECT_GT(refined[i].box.area(), 0.0f);
        EXPECT_EQ((refined[i].box & photo), refined[i].box);
    }
}
