// The "licplate_v*" entries of the results folder as the window sees them:
// listed, deleted, and loaded as crops whose pixels are decoded when shown.
#pragma once

#include "common/plate.h"
#include "platefindlib/enginerun.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace plateview {

// A loaded crop: its file's bytes, the JPEG header already checked, and
// what its engine's reading run found there.
struct platecrop {
    QString file;  // full path, for messages and the view's tool tip
    QByteArray bytes;
    QString engine;  // "v1", from the file's name; the whole name when it has no engine's form
    // The plate of that number in the engine's reading run, with its text;
    // nothing when the run sent none.
    std::optional<platefind::plate> plate;
};

// The names in `folder` that begin with "licplate_v", whatever their kind
// (files, links, folders, hidden or not), in byte order of the names.
std::vector<std::string> cropentries(const std::string& folder, std::error_code& error);

// The hidden temporary files in `folder` that a crop writer makes beside a
// crop's name while it writes (".licplate_v1_0.jpg.PID.N", see
// common/cropfiles.cpp) whose process PID no longer runs: a writer that died
// in the middle of a crop left them. Only names of exactly that form.
std::vector<std::string> deadtemporaries(const std::string& folder, std::error_code& error);

// The crop of the entry `name` in the results folder without its bytes: its
// engine and number from the name ("licplate_v3_2.jpg": "v3", 2), and that
// engine's plate of that number among the reading runs.
platecrop namedcrop(const std::string& folder, const std::string& name, const std::vector<platefind::enginerun>& readings);

// unlink(): a link goes itself, never its target; a folder stays. Failures
// are silent, the entry is then loaded again by the next run.
void deleteentry(const std::string& path);

// The bytes of the file at `path`, with its JPEG header read. Throws with the
// file system's or the JPEG reader's message.
QByteArray loadcrop(const std::string& path);

// The crop's pixels. Throws with the JPEG reader's message.
QImage decodecrop(const platecrop& crop);

}  // namespace plateview
