// What the engines' robustness tests share: the three engines by their
// libraries, a record of a folder tree to see what a run changed, checks of
// the crop files a run left, and a thread without root's file rights.
#pragma once

#include "tests/common/testhelpers.h"
#include "tests/robustness/badpictures.h"

#include <opencv2/core.hpp>

#include <linux/capability.h>

#include <map>
#include <string>
#include <vector>

namespace robustness {

struct engine {
    const char* name;
    const char* library;  // file name beside the test programs
    const char* prefix;   // of its crop files
    int channels;         // of its crops: grey or colour
};
extern const engine engines[3];

// Every entry below `folder` (links not followed): its relative path, and for
// a file its bytes, for a link its target, for a folder nothing.
using treerecord = std::map<std::string, std::string>;
treerecord recordtree(const std::string& folder);
// The entries of `after` that are new, changed or gone against `before`, as
// readable lines, leaving out `except` (a relative path; none when empty)
// and what lies below it.
std::vector<std::string> changes(const treerecord& before, const treerecord& after, const std::string& except);

// What is wrong with the entries of a results folder after a run of `e`:
// anything that is not a regular file named prefix + number + ".jpg" holding
// a whole JPEG picture of the engine's channels (a temporary file, a
// half-written crop, a stray name).
std::vector<std::string> badcrops(const std::string& folder, const engine& e);
// The crop files of `e` in a results folder.
std::vector<std::string> cropfiles(const std::string& folder, const engine& e);

// One engine call with all it printed, the way a caller makes it.
struct run {
    int result;
    std::string printed;
};
run runengine(const engine& e, const std::string& picture, const std::string& folder);

// While it lives, the calling thread has no right to override file
// permissions (root's CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER),
// so that a read-only folder is read-only for it as for any user. Nothing
// changes for a user without those rights.
class withoutoverride {
public:
    withoutoverride();
    ~withoutoverride();
    withoutoverride(const withoutoverride&) = delete;
    withoutoverride& operator=(const withoutoverride&) = delete;

private:
    __user_cap_data_struct saved_[2];
};

}  // namespace robustness
