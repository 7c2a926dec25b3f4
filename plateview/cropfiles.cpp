/*
 * Lists the crops and leftover temporaries of a folder, deletes entries, and turns a crop's name
 * and file into a picture. A crop is filled in steps: namedcrop gives everything but the bytes,
 * loadcrop returns those once the header has been read, and decodecrop makes pixels of them. The
 * listing functions report failures through the error code, the loading ones by throwing
 * std::runtime_error.
 */
#include "plateview/cropfiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace plateview {
namespace {

const std::string cropprefix = "licplate_v";

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toLocal8Bit().toStdString());
}

// Qt's JPEG reader says why it failed only in its log messages; while one of
// these lives, those messages are kept for the failure's text instead.
class readermessages {
public:
    readermessages()
    {
        kept_ = &messages_;
        previous_ = qInstallMessageHandler(keep);
    }
    ~readermessages()
    {
        qInstallMessageHandler(previous_);
        kept_ = nullptr;
    }
    readermessages(const readermessages&) = delete;
    readermessages& operator=(const readermessages&) = delete;

    // What the reader logged, or `fallback` when it logged nothing.
    QString text(const QString& fallback) const { return messages_.isEmpty() ? fallback : messages_.join("; "); }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Only the image readers' messages are kept; the others go on to the handler that was
        // installed before.
        if (kept_ && context.category && QByteArray(context.category).startsWith("qt.gui.imageio"))
            kept_->append(message);
        else if (previous_)
            previous_(type, context, message);
    }

    QStringList messages_;
    // A message handler is a plain function without an object, so it reaches the list through
    // these statics, and only one object may live at a time.
    static inline QStringList* kept_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace

std::vector<std::string> cropentries(const std::string& folder, std::error_code& error)
{
    std::vector<std::string> names;
    // With an error code the iterator does not throw: a failure ends the loop, and the names found
    // so far are returned with error set.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, cropprefix.size(), cropprefix) == 0)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> deadtemporaries(const std::string& folder, std::error_code& error)
{
    // "." + prefix + index + ".jpg" + "." + process id + "." + counter
    static const std::regex temporary(R"(\.licplate_v[0-9]+_[0-9]+\.jpg\.([0-9]{1,9})\.[0-9]+)");
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::smatch parts;
        if (!std::regex_match(name, parts, temporary))
            continue;
        // The pattern allows nine digits at most, so the number fits a 32-bit process id.
        const pid_t writer = static_cast<pid_t>(std::stol(parts[1].str()));
        // Signal 0 sends nothing and only asks whether the process exists. Other failures than
        // ESRCH, such as EPERM for another user's process, do not prove it dead, so the file is
        // not listed.
        if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH)
            names.push_back(std::move(name));
    }
    return names;
}

platecrop namedcrop(const std::string& folder, const std::string& name, const std::vector<platefind::enginerun>& readings)
{
    static const std::regex cropname(R"(licplate_(v[0-9]+)_([0-9]{1,9})\.jpg)");
    // Folder and name are joined as they stand, so folder must end with its slash.
    platecrop crop{QFile::decodeName((folder + name).c_str()), {}, QFile::decodeName(name.c_str()), std::nullopt};
    std::smatch parts;
    if (!std::regex_match(name, parts, cropname))
        return crop;
    crop.engine = QString::fromStdString(parts[1].str());
    const std::size_t number = std::stoul(parts[2].str());
    for (const platefind::enginerun& run : readings)
        if (run.which && parts[1].str() == run.which->name)
            for (const platefind::plate& p : run.plates)
                if (p.number == number)
                    crop.plate = p;
    return crop;
}

void deleteentry(const std::string& path)
{
    static_cast<void>(::unlink(path.c_str()));
}

QByteArray loadcrop(const std::string& path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        fail(file.fileName() + ": " + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll gives back what it got even when reading fails midway, so the failure shows only in
    // error().
    if (file.error() != QFileDevice::NoError)
        fail(file.fileName() + ": " + file.errorString());
    if (bytes.isEmpty())
        fail(file.fileName() + ": the file is empty, it holds no JPEG picture");

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Has to live before size() reads the header, or the reason would go to the log instead of the
    // exception.
    const readermessages messages;
    if (!reader.size().isValid())
        fail(file.fileName() + ": not a JPEG picture: " + messages.text("its header cannot be read"));
    return bytes;
}

// Needs the bytes from loadcrop: a crop fresh from namedcrop has none and ends in the exception. A
// readable header does not ensure success, as the picture data behind it is decoded only here.
QImage decodecrop(const platecrop& crop)
{
    QBuffer buffer;
    buffer.setData(crop.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const readermessages messages;
    QImage picture;
    if (!reader.read(&picture))
        fail(crop.file + ": the picture cannot be decoded: " + messages.text(reader.errorString()));
    return picture;
}

}  // namespace plateview
