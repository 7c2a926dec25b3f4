/*
 * Gives the robustness tests their engine table and their ways of judging a run from outside. A
 * test records a folder tree before and after a call and compares the two records, or inspects the
 * crop files the call left. Engines are called through their built libraries, with their output
 * captured. A scoped object takes file-override rights from the thread and gives them back when it
 * ends.
 */
#include "tests/robustness/robustness.h"

#include "platefindlib/engines.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace robustness {

// Each prefix is read through findengine's pointer during static initialisation, so a name listed
// here has to be one that findengine knows.
const engine engines[3] = {
    {"v1", "libplatefindv1.so", platefind::findengine("v1")->prefix, 1},
    {"v2", "libplatefindv2.so", platefind::findengine("v2")->prefix, 1},
    {"v3", "libplatefindv3.so", platefind::findengine("v3")->prefix, 3},
};

namespace {

// These are capabilities 1, 2 and 3, so the mask is 2 + 4 + 8 = 14 and lies wholly in the first
// 32-bit word of a set.
constexpr unsigned dacrights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

void setcapabilities(__user_cap_data_struct (&data)[2])
{
    // Version 3 splits each set over two structures, hence the array of two; pid 0 means the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capset, &header, data) != 0)
        ADD_FAILURE() << "capset failed";
}

}  // namespace

treerecord recordtree(const std::string& folder)
{
    treerecord record;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's bytes instead.
        if (it->is_symlink())
            record[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            record[name] = "file " + testhelpers::readbytes(it->path().string());
        else
            record[name] = it->is_directory() ? "folder" : "other";
    }
    return record;
}

std::vector<std::string> changes(const treerecord& before, const treerecord& after, const std::string& except)
{
    // The added slash keeps siblings in: excepting "out" also drops "out/a.jpg" but not "output".
    const auto excepted = [&](const std::string& name) {
        return !except.empty() && (name == except || name.rfind(except + "/", 0) == 0);
    };
    std::vector<std::string> found;
    for (const auto& [name, content] : after) {
        if (excepted(name))
            continue;
        const auto old = before.find(name);
        if (old == before.end())
            found.push_back("new: " + name);
        else if (old->second != content)
            found.push_back("changed: " + name);
    }
    for (const auto& [name, content] : before)
        if (!excepted(name) && after.count(name) == 0)
            found.push_back("gone: " + name);
    return found;
}

std::vector<std::string> cropfiles(const std::string& folder, const engine& e)
{
    std::vector<std::string> crops;
    for (const std::string& name : testhelpers::listfolder(folder))
        if (name.rfind(e.prefix, 0) == 0)
            crops.push_back(name);
    return crops;
}

std::vector<std::string> badcrops(const std::string& folder, const engine& e)
{
    std::vector<std::string> bad;
    for (const std::string& name : testhelpers::listfolder(folder)) {
        const std::string path = folder + "/" + name;
        // The link test is needed besides is_regular_file, which accepts a link to a regular file.
        if (!testhelpers::iscropname(name, e.prefix) || fs::is_symlink(path) || !fs::is_regular_file(path)) {
            bad.push_back(name + ": no crop file");
            continue;
        }
        const std::string bytes = testhelpers::readbytes(path);
        // A whole JPEG ends with its end-of-image marker.
        const bool whole = bytes.size() > 4 && bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
        // Unchanged reading keeps the stored channel count; colour reading would turn a grey crop
        // into three channels.
        const cv::Mat crop = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
        if (!whole || crop.empty() || crop.channels() != e.channels)
            bad.push_back(name + ": not a whole JPEG of " + std::to_string(e.channels) + " channels");
    }
    return bad;
}

run runengine(const engine& e, const std::string& picture, const std::string& folder)
{
    const testhelpers::engineentry entry = testhelpers::loadengine(testhelpers::builtfile(e.library));
    // The result stays 0 and the text empty when the library does not load.
    run made{0, {}};
    if (entry)
        made.printed = testhelpers::capturedoutput([&] { made.result = entry(picture.c_str(), folder.c_str()); });
    return made;
}

withoutoverride::withoutoverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, saved_) != 0)
        ADD_FAILURE() << "capget failed";
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set shrinks; the permitted set keeps the rights, which lets the
    // destructor raise them again.
    reduced[0].effective &= ~dacrights;
    setcapabilities(reduced);
}

withoutoverride::~withoutoverride()
{
    setcapabilities(saved_);
}

}  // namespace robustness
