// The Debian package made from this build tree: built with CPack into a
// throwaway folder, checked with Debian's own tools, unpacked with dpkg-deb
// and its programs run from the unpacked tree, so that a file the package
// lacks or a library path that only works in the build tree fails here.
#include "plateview/engines.h"
#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace {

using platefindtests::programrun;
using platefindtests::runprogram;
using platefindtests::runsettings;

// The unpacked programs must find their libraries by their own RUNPATH.
const std::vector<std::string> ownpathsonly = {"LD_LIBRARY_PATH=", "LD_PRELOAD="};

// A tool by its name in PATH; empty when it is not installed.
std::string findtool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return {};
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The package, built once for all cases, and its tree unpacked.
struct builtpackage {
    std::string missing;  // the tools that are not installed, with their packages
    testhelpers::tempfolder work;
    std::string file;  // the .deb
    std::string root;  // where dpkg-deb -x unpacked it
    std::map<std::string, std::string> fields;  // of its control file
};

// Debian's tools that the test runs, and the packages they come in.
const std::pair<const char*, const char*> tools[] = {
    {"dpkg-deb", "dpkg"},         {"dpkg-shlibdeps", "dpkg-dev"},           {"file", "file"},
    {"readelf", "binutils"},      {"lintian", "lintian"},                   {"appstreamcli", "appstream"},
    {"desktop-file-validate", "desktop-file-utils"}, {"systemd-analyze", "systemd"},
};

// The fields that `dpkg-deb -f` prints: "Name: value", a value going on in
// the lines that begin with a blank.
std::map<std::string, std::string> controlfields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::string name;
    for (const std::string& line : split(text, '\n')) {
        if (line[0] == ' ') {
            fields[name] += "\n" + line;
            continue;
        }
        name = line.substr(0, line.find(':'));
        fields[name] = line.substr(std::min(line.size(), name.size() + 2));
    }
    return fields;
}

void build(builtpackage& package)
{
    for (const auto& [name, debian] : tools)
        if (findtool(name).empty())
            package.missing += std::string(package.missing.empty() ? "" : ", ") + name + " (Debian package " + debian + ")";
    if (!package.missing.empty()) {
        package.missing = "not installed: " + package.missing + "; scripts/test installs them";
        return;
    }
    const std::string output = package.work.file("out");
    const programrun cpack = runprogram(CPACK_COMMAND, {"--config", CPACK_CONFIG, "-B", output});
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    for (const fs::directory_entry& entry : fs::directory_iterator(output))
        if (entry.path().extension() == ".deb")
            package.file = entry.path().string();
    ASSERT_NE(package.file, "") << cpack.out;
    package.root = package.work.file("root");
    const programrun unpack = runprogram(findtool("dpkg-deb"), {"-x", package.file, package.root});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const programrun fields = runprogram(findtool("dpkg-deb"), {"-f", package.file});
    ASSERT_EQ(fields.status, 0) << fields.err;
    package.fields = controlfields(fields.out);
}

class package : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        built_ = std::make_unique<builtpackage>();
        build(*built_);
    }
    static void TearDownTestSuite() { built_.reset(); }

    void SetUp() override
    {
        if (!built_->missing.empty())
            GTEST_SKIP() << "The package test needs Debian's tools, " << built_->missing;
        ASSERT_NE(built_->root, "") << "the package was not built";
    }

    static std::string unpacked(const std::string& path) { return built_->root + "/" + path; }
    static const builtpackage& built() { return *built_; }

private:
    static std::unique_ptr<builtpackage> built_;
};

std::unique_ptr<builtpackage> package::built_;

const std::string enginefolder = std::string("usr/") + ENGINE_DIR;

TEST_F(package, holdsthefilesofaninstall)
{
    struct row {
        std::string path;
        mode_t mode;
    };
    std::vector<row> rows = {
        // The programs, and the engines in their private folder.
        {"usr/bin/platefind", 0755},
        {"usr/bin/plateview", 0755},
        {"usr/bin/plateviewd", 0755},
        // The desktop's menu entry and the software centres' description.
        {"usr/share/applications/plateview.desktop", 0644},
        {"usr/share/icons/hicolor/scalable/apps/plateview.svg", 0644},
        {"usr/share/metainfo/com.example.plateview.metainfo.xml", 0644},
        // Manual pages, completion, and what Debian wants in every package.
        {"usr/share/man/man1/platefind.1.gz", 0644},
        {"usr/share/man/man1/plateview.1.gz", 0644},
        {"usr/share/man/man1/plateviewd.1.gz", 0644},
        {"usr/share/bash-completion/completions/platefind", 0644},
        {"usr/share/doc/plateview/copyright", 0644},
        {"usr/share/doc/plateview/changelog.Debian.gz", 0644},
        // The service: its unit, its system user, its example settings.
        {"usr/lib/systemd/system/plateviewd.service", 0644},
        {"usr/lib/sysusers.d/plateview.conf", 0644},
        {"etc/plateview/plateviewd.toml", 0644},
    };
    for (const std::string& engine : split(ENGINE_LIBRARIES, ':'))
        rows.push_back({enginefolder + "/" + engine, 0644});
    // The program of the window's engine calls, beside the engines.
    rows.push_back({enginefolder + "/plateviewcall", 0755});
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        struct stat status {};
        ASSERT_EQ(::lstat(unpacked(r.path).c_str(), &status), 0) << "not in the package";
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, r.mode);
    }
}

// Named as Debian names packages, with the project's version; its only
// scripts are the service's (its user, systemd told of its unit), and its
// only conffile the service's settings.
TEST_F(package, nameversionandcontrolfiles)
{
    const auto& fields = built().fields;
    EXPECT_EQ(fields.at("Package"), "plateview");
    const std::string version = fields.at("Version");
    EXPECT_EQ(version.rfind(PLATEVIEW_VERSION "-", 0), 0u) << version;
    const programrun architecture = runprogram(findtool("dpkg"), {"--print-architecture"});
    EXPECT_EQ(fs::path(built().file).filename(), "plateview_" + version + "_" + fields.at("Architecture") + ".deb");
    EXPECT_EQ(fields.at("Architecture") + "\n", architecture.out);
    EXPECT_NE(fields.at("Maintainer").find('@'), std::string::npos);

    const std::string control = built().work.file("control");
    const programrun extract = runprogram(findtool("dpkg-deb"), {"-e", built().file, control});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(testhelpers::listfolder(control),
              (std::vector<std::string>{"conffiles", "control", "md5sums", "postinst", "postrm", "prerm"}));
    // dpkg keeps a changed settings file across upgrades, and asks before
    // replacing it.
    EXPECT_EQ(testhelpers::readbytes(control + "/conffiles"), "/etc/plateview/plateviewd.toml\n");

    // The changelog's newest entry is this version.
    const programrun changelog =
        runprogram(findtool("gzip"), {"-dc", unpacked("usr/share/doc/plateview/changelog.Debian.gz")});
    EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')),
              "plateview (" + version + ") unstable; urgency=medium");
}

// The ELF files of the package: the programs and the engines.
std::vector<std::string> elffiles(const std::string& root)
{
    std::vector<std::string> files = {root + "/usr/bin/platefind", root + "/usr/bin/plateview",
                                      root + "/usr/bin/plateviewd", root + "/" + enginefolder + "/plateviewcall"};
    for (const std::string& engine : split(ENGINE_LIBRARIES, ':'))
        files.push_back(root + "/" + enginefolder + "/" + engine);
    return files;
}

// The entries of one kind in an ELF file's dynamic section ("NEEDED", "RUNPATH").
std::vector<std::string> dynamicentries(const std::string& file, const std::string& kind)
{
    const programrun run = runprogram(findtool("readelf"), {"-d", "-W", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> values;
    for (const std::string& line : split(run.out, '\n')) {
        const std::size_t at = line.find("(" + kind + ")");
        const std::size_t open = line.find('[', at), close = line.rfind(']');
        if (at != std::string::npos && open != std::string::npos && close > open)
            values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// The paths dpkg may know a library file by: the path it was installed
// with, which, with /lib a link to /usr/lib, may be either.
std::vector<std::string> dpkgpaths(const std::string& library)
{
    const std::string real = fs::canonical(library).string();
    const std::string usrlib = "/usr/lib/";
    return {real, real.rfind(usrlib, 0) == 0 ? "/lib/" + real.substr(usrlib.size()) : real};
}

// The Debian packages that hold library files, by the files' paths, asked
// in one query.
std::map<std::string, std::string> owners(const std::set<std::string>& libraries)
{
    std::vector<std::string> arguments = {"-S"};
    for (const std::string& library : libraries)
        for (const std::string& path : dpkgpaths(library))
            arguments.push_back(path);
    std::map<std::string, std::string> known;  // dpkg's path: package
    for (const std::string& line : split(runprogram(findtool("dpkg-query"), arguments).out, '\n')) {
        const std::size_t colon = line.find(": /");
        if (colon != std::string::npos)
            known[line.substr(colon + 2)] = line.substr(0, line.find_first_of(":,"));
    }
    std::map<std::string, std::string> owner;
    for (const std::string& library : libraries)
        for (const std::string& path : dpkgpaths(library))
            if (known.count(path))
                owner[library] = known[path];
    return owner;
}

// The libraries the loader finds for an ELF file, by name: ldd's lines
// "libname.so.1 => /path/libname.so.1 (0x...)", and "/path/ld-linux.so.2
// (0x...)" for the loader itself, which a library that uses thread-local
// storage names too.
std::map<std::string, std::string> resolvedlibraries(const std::string& file)
{
    const programrun ldd = runprogram(findtool("ldd"), {file}, {"", ownpathsonly, false, ""});
    EXPECT_EQ(ldd.status, 0) << ldd.err;
    std::map<std::string, std::string> resolved;
    for (const std::string& line : split(ldd.out, '\n')) {
        const std::vector<std::string> words = split(line.substr(line.find_first_not_of(" \t")), ' ');
        if (words.size() >= 3 && words[1] == "=>")
            resolved[words[0]] = words[2];
        else if (words.size() == 2 && words[0].front() == '/')
            resolved[fs::path(words[0]).filename().string()] = words[0];
    }
    return resolved;
}

// Every library that a program or an engine is linked with comes with a
// package that the package depends on.
TEST_F(package, dependsonthepackagesofitslibraries)
{
    ASSERT_EQ(built().fields.count("Depends"), 1u);
    std::set<std::string> depends;
    for (const std::string& alternatives : split(built().fields.at("Depends"), ','))
        depends.insert(split(alternatives, ' ').front());
    std::map<std::string, std::set<std::string>> needs;  // library file: the package's files that need it
    for (const std::string& file : elffiles(built().root)) {
        const std::map<std::string, std::string> resolved = resolvedlibraries(file);
        for (const std::string& library : dynamicentries(file, "NEEDED")) {
            EXPECT_EQ(resolved.count(library), 1u) << file << " needs " << library << ", which the loader does not find";
            if (resolved.count(library))
                needs[resolved.at(library)].insert(file);
        }
    }
    std::set<std::string> libraries;
    for (const auto& [library, files] : needs)
        libraries.insert(library);
    const std::map<std::string, std::string> owner = owners(libraries);
    for (const auto& [library, files] : needs) {
        SCOPED_TRACE(library + ", needed by " + *files.begin());
        ASSERT_EQ(owner.count(library), 1u) << "no Debian package holds it";
        EXPECT_EQ(depends.count(owner.at(library)), 1u)
            << owner.at(library) << " is not in Depends: " << built().fields.at("Depends");
    }
}

// Library paths relative to the file's own place only, none of the build
// machine; the window looks for the engines beside itself and in the
// private folder.
TEST_F(package, librarypathsarerelative)
{
    for (const std::string& file : elffiles(built().root)) {
        SCOPED_TRACE(file);
        for (const std::string& runpath : dynamicentries(file, "RUNPATH"))
            for (const std::string& folder : split(runpath, ':'))
                EXPECT_EQ(folder.rfind("$ORIGIN", 0), 0u) << folder;
        EXPECT_EQ(dynamicentries(file, "RPATH"), std::vector<std::string>{});
    }
    EXPECT_EQ(dynamicentries(unpacked("usr/bin/plateview"), "RUNPATH"),
              std::vector<std::string>{"$ORIGIN:$ORIGIN/../" ENGINE_DIR});
}

TEST_F(package, platefindrunsfromtheunpackedtree)
{
    const testhelpers::tempfolder here;
    const std::string picture = here.file("car.png");
    testhelpers::writepicture(picture, testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
    const std::string platefind = unpacked("usr/bin/platefind");
    // The clock frozen, so that variant 1 draws the seeds that find the plate.
    std::vector<std::string> environment = platefindtests::frozenclock();
    environment.push_back("LD_LIBRARY_PATH=");
    const runsettings settings{here.path(), environment, false, ""};

    const programrun version = runprogram(platefind, {"--version"}, settings);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "platefind " PLATEVIEW_VERSION "\n");

    const programrun run = runprogram(platefind, {"-o", "out", picture}, settings);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> crops = testhelpers::listfolder(here.file("out/car"));
    for (const char* prefix : {"licplate_v1_", "licplate_v2_"})
        EXPECT_TRUE(std::any_of(crops.begin(), crops.end(), [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }))
            << "no crop " << prefix << "N.jpg in out/car: " << run.out;
}

// The Python package imports from the unpacked tree's dist-packages, where
// Debian's python3 looks, and finds plates there; the package depends on
// what its extension needs besides the libraries it links.
TEST_F(package, pythonpackagerunsfromtheunpackedtree)
{
#ifndef PYTHON3
    GTEST_SKIP() << "the Python package is not built (pybind11-dev or python3-numpy missing)";
#else
    const testhelpers::tempfolder here;
    const std::string picture = here.file("car.png");
    testhelpers::writepicture(picture, testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
    std::vector<std::string> environment = ownpathsonly;
    environment.push_back("PYTHONPATH=" + unpacked("usr/lib/python3/dist-packages"));
    const programrun run = runprogram(
        PYTHON3,
        {"-c", "import sys, plateview; print(plateview.__file__); print(*plateview.engines());"
               "print(len(plateview.find(sys.argv[1], 'v2')) > 0)",
         picture},
        {here.path(), environment, false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, unpacked("usr/lib/python3/dist-packages/plateview/__init__.py") + "\nv1 v2 v3\nTrue\n");
    const std::string depends = built().fields.at("Depends");
    for (const char* needed : {"python3 (>= ", "python3 (<< ", "python3-numpy"})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " is not in Depends: " << depends;
    // The Dask runner's, which says so when it is missing.
    ASSERT_EQ(built().fields.count("Suggests"), 1u);
    EXPECT_EQ(built().fields.at("Suggests"), "python3-distributed");
#endif
}

// The libraries a running process has mapped, by their file names.
std::map<std::string, std::string> mappedlibraries(pid_t pid)
{
    std::map<std::string, std::string> mapped;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos)
            mapped[fs::path(line.substr(slash)).filename().string()] = line.substr(slash);
    }
    return mapped;
}

// The window, started from the unpacked tree on the offscreen platform with
// a photo: its start-up binds the engines by bare name, it opens the window
// and runs variant 1 on the photo through the call program in the engines'
// folder, whose crop lands in the per-user cache folder. Once the engines
// and the platform are loaded and the crop is there it is told to end; it
// must still be running then, and clears the crop as it ends.
TEST_F(package, windowstartsfromtheunpackedtree)
{
    const testhelpers::tempfolder home;
    const std::string log = home.file("output.txt"), picture = home.file("car.png");
    testhelpers::writepicture(picture, testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
    // env(1) sets the window's environment and becomes the window itself.
    std::vector<std::string> variables = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.path(),
                                          "XDG_CACHE_HOME=" + home.file("cache"), "LD_LIBRARY_PATH="};
    // The clock frozen, so that variant 1 draws the seeds that find the plate.
    for (const std::string& variable : platefindtests::frozenclock())
        variables.push_back(variable);
    std::vector<std::string> command = {findtool("env")};
    command.insert(command.end(), variables.begin(), variables.end());
    command.push_back(unpacked("usr/bin/plateview"));
    command.push_back(picture);
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Waits until the engines and the platform are loaded and the crop is
    // written, or the window has ended, or half a minute has gone.
    std::vector<std::string> wanted = {"libqoffscreen.so"};
    for (const plateview::enginerow& engine : plateview::enginetable())
        wanted.push_back(engine.library);
    const std::string crop = home.file("cache") + "/plateview/licplate_v1_0.jpg";
    std::map<std::string, std::string> mapped;
    int status = 0;
    bool ended = false, cropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline) {
        mapped = mappedlibraries(pid);
        cropped = cropped || fs::exists(crop);
        if (cropped &&
            std::all_of(wanted.begin(), wanted.end(), [&](const std::string& name) { return mapped.count(name) == 1; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(ended) << "the window ended by itself, status " << status;
    if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    }
    const std::string output = testhelpers::readbytes(log);
    for (const std::string& name : wanted)
        EXPECT_EQ(mapped.count(name), 1u) << name << " not loaded; the window wrote:\n" << output;
    for (const plateview::enginerow& engine : plateview::enginetable())
        EXPECT_EQ(mapped[engine.library], fs::canonical(unpacked(enginefolder + "/" + engine.library)).string());
    EXPECT_TRUE(cropped) << "no crop of variant 1 in the cache folder; the window wrote:\n" << output;
    // An installed program keeps its crops in the per-user cache folder and
    // makes nothing beside itself.
    EXPECT_TRUE(fs::is_directory(home.file("cache") + "/plateview"));
    EXPECT_FALSE(fs::exists(crop));
    EXPECT_FALSE(fs::exists(unpacked("usr/bin/cache")));
}

// The lines of a systemd unit or a sysusers file, comments left out.
std::vector<std::string> settinglines(const std::string& file)
{
    std::vector<std::string> lines;
    for (const std::string& line : split(testhelpers::readbytes(file), '\n'))
        if (line[0] != '#')
            lines.push_back(line);
    return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The service runs the installed program with the installed settings, as
// the system user that sysusers.d makes, with its state in
// /var/lib/plateview; systemd's own measure of its sandbox is "OK" or
// better; the example settings are the program's defaults, which listen on
// the loopback only.
TEST_F(package, serviceunitrunsplateviewdsandboxedasitsownuser)
{
    const std::vector<std::string> unit = settinglines(unpacked("usr/lib/systemd/system/plateviewd.service"));
    for (const char* line : {"ExecStart=/usr/bin/plateviewd --config /etc/plateview/plateviewd.toml", "User=plateview",
                             "Group=plateview", "StateDirectory=plateview", "ConfigurationDirectory=plateview",
                             "ProtectSystem=strict", "NoNewPrivileges=yes", "CapabilityBoundingSet=",
                             "WantedBy=multi-user.target"})
        EXPECT_TRUE(holds(unit, line)) << line;
    const std::vector<std::string> users = settinglines(unpacked("usr/lib/sysusers.d/plateview.conf"));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].rfind("u plateview - ", 0), 0u) << users[0];

    // Exposure is 0 to 100 there, 10 times what it prints; "OK" ends below 50.
    const programrun security = runprogram(findtool("systemd-analyze"),
                                           {"security", "--offline=yes", "--threshold=49", "--no-pager",
                                            unpacked("usr/lib/systemd/system/plateviewd.service")});
    EXPECT_EQ(security.status, 0) << security.out << security.err;
    EXPECT_NE(security.out.find("Overall exposure level for plateviewd.service"), std::string::npos) << security.out;

    const std::string settings = unpacked("etc/plateview/plateviewd.toml");
    const programrun check = runprogram(unpacked("usr/bin/plateviewd"), {"--check-config", settings},
                                        {"", ownpathsonly, false, ""});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, settings + ": no faults\n");
    // Each setting is there, commented out with its default.
    const std::string text = testhelpers::readbytes(settings);
    for (const char* line : {"\n#listen = \"127.0.0.1\"\n", "\n#port = 32168\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // Every commented setting and table taken in as it stands (but the keys
    // file, which names a file of the user's) is a configuration without
    // faults: each line sits in its table.
    std::istringstream lines(text);
    std::string taken;
    for (std::string line; std::getline(lines, line);) {
        const bool setting = line.size() > 1 && line[0] == '#' && (std::islower(static_cast<unsigned char>(line[1])) ||
                                                                  line[1] == '[');
        if (line.rfind("#keys_file", 0) != 0)
            taken += (setting ? line.substr(1) : line) + "\n";
    }
    const std::string uncommented = built().work.file("uncommented.toml");
    testhelpers::writebytes(uncommented, taken);
    const programrun all = runprogram(unpacked("usr/bin/plateviewd"), {"--check-config", uncommented},
                                      {"", ownpathsonly, false, ""});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(taken.find("\n[[camera]]\n"), std::string::npos);
}

// The package's configure step, run on the unpacked tree as dpkg runs it on
// another root (DPKG_ROOT), makes the service's user there and enables
// nothing: the service starts only once the user enables it.
TEST_F(package, configuringmakestheserviceuserandenablesnothing)
{
    const std::string control = built().work.file("scripts");
    const programrun extract = runprogram(findtool("dpkg-deb"), {"-e", built().file, control});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const programrun configure =
        runprogram(control + "/postinst", {"configure", ""}, {"", {"DPKG_ROOT=" + built().root}, false, ""});
    EXPECT_EQ(configure.status, 0) << configure.out << configure.err;
    const std::vector<std::string> users = split(testhelpers::readbytes(unpacked("etc/passwd")), '\n');
    ASSERT_EQ(users.size(), 1u);
    const std::vector<std::string> fields = split(users[0], ':');
    ASSERT_EQ(fields.size(), 7u) << users[0];
    EXPECT_EQ(fields[0], "plateview");
    EXPECT_LT(std::stoi(fields[2]), 1000) << "not a system user";
    EXPECT_EQ(fields[5], "/var/lib/plateview");
    EXPECT_EQ(fields[6], "/usr/sbin/nologin");
    EXPECT_FALSE(fs::exists(unpacked("etc/systemd/system/multi-user.target.wants/plateviewd.service")));
}

// Debian's own checks: lintian on the package, the desktop entry's and the
// metainfo's validators on the unpacked tree.
TEST_F(package, debianstoolsacceptit)
{
    struct row {
        std::string tool;
        std::vector<std::string> arguments;
    };
    const row rows[] = {
        // Warnings fail too. The one left: a package outside Debian closes no
        // request-for-packaging bug with its first changelog entry.
        {"lintian",
         {"--fail-on", "error,warning", "--suppress-tags", "initial-upload-closes-no-bugs", built().file}},
        {"desktop-file-validate", {unpacked("usr/share/applications/plateview.desktop")}},
        {"appstreamcli", {"validate-tree", "--no-net", built().root}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tool);
        const programrun run = runprogram(findtool(r.tool), r.arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
}

}  // namespace
