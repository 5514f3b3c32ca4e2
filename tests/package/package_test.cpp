// The Debian package as a user's machine receives it: its control fields, its files, the
// desktop launcher and AppStream metadata as the freedesktop validators read them, and the
// program it installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* APP_ID = "ai.quorvel.Desktop";
const std::vector<int> ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256, 512};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The package names of a Depends field, without versions or alternatives' order.
std::map<std::string, std::string> dependencies(const std::string& field) {
    std::map<std::string, std::string> names;  // name -> version constraint
    std::istringstream in(field);
    for (std::string item; std::getline(in, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        const auto open = item.find('(');
        names[name] = open == std::string::npos ? "" : item.substr(open);
    }
    return names;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    auto be32 = [&](int at) {
        return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    if (std::string(reinterpret_cast<char*>(head) + 1, 3) != "PNG") return {0, 0};
    return {be32(16), be32(20)};
}

// The one .deb of this version that `make package` built.
class DebianPackage : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const auto& entry : fs::directory_iterator(QUORVEL_PACKAGE_DIR))
            if (entry.path().filename().string().starts_with(std::string("quorvel-desktop_") +
                                                             QUORVEL_VERSION + "_") &&
                entry.path().extension() == ".deb")
                deb_ = entry.path();
        if (deb_.empty()) return;
        char pattern[] = "/tmp/quorvel-deb-XXXXXX";
        root_ = mkdtemp(pattern);
        extracted_ =
            run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "-x", deb_.string(), root_.string()})
                .status == 0;
    }
    static void TearDownTestSuite() {
        if (!root_.empty()) fs::remove_all(root_);
    }
    void SetUp() override {
        ASSERT_FALSE(deb_.empty()) << "no quorvel-desktop_" << QUORVEL_VERSION << "_*.deb in "
                                   << QUORVEL_PACKAGE_DIR << ": run `make package` first";
        ASSERT_TRUE(extracted_) << "dpkg-deb -x failed on " << deb_;
    }
    static std::string field(const std::string& name) {
        return trimmed(
            run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "--field", deb_.string(), name}).out);
    }

    static inline fs::path deb_, root_;
    static inline bool extracted_ = false;
};

TEST_F(DebianPackage, ControlFieldsNameTheProgramAndThisMachine) {
    const ProgramRun arch = run_program("/usr/bin/dpkg", {"dpkg", "--print-architecture"});
    const std::map<std::string, std::string> expected = {
        {"Package", "quorvel-desktop"},      {"Version", QUORVEL_VERSION},
        {"Architecture", trimmed(arch.out)}, {"Section", "net"},
        {"Homepage", "https://quorvel.ai/"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(field(name), value) << name;
    EXPECT_TRUE(field("Description").starts_with("desktop chat client for Quorvel AI\n"))
        << field("Description");
    EXPECT_NE(field("Recommends").find("evolution-data-server"), std::string::npos);
}

// Every library the packaged program loads comes from a package the Depends line names with a
// lower version bound, which only dpkg-shlibdeps' symbol files give; a sanitizer build would
// show up here as libasan.
TEST_F(DebianPackage, DependsCoversEveryLibraryTheProgramLoads) {
    const auto depends = dependencies(field("Depends"));
    ASSERT_FALSE(depends.empty());
    // The files of the libraries the program and its modules name themselves (not those they
    // pull in), under both names a merged /usr gives them: dpkg knows each under one.
    std::vector<std::string> query = {"dpkg", "-S"};
    std::map<std::string, std::string> pathOf;  // soname -> path
    for (const char* file : {"usr/bin/quorvel-desktop", "usr/lib/quorvel-desktop/libquorvel-eds.so",
                             "usr/lib/quorvel-desktop/libquorvel-http.so",
                             "usr/lib/quorvel-desktop/libquorvel-highlight.so"}) {
        const fs::path binary = root_ / file;
        const ProgramRun ldd = run_program("/usr/bin/ldd", {"ldd", binary.string()});
        ASSERT_EQ(ldd.status, 0) << ldd.err;
        const ProgramRun needed =
            run_program("/usr/bin/readelf", {"readelf", "-d", binary.string()});
        for (const std::string& line : linesOf(ldd.out)) {
            const auto arrow = line.find(" => /");
            std::istringstream words(line);
            std::string soname;
            words >> soname;
            if (arrow == std::string::npos ||
                needed.out.find("[" + soname + "]") == std::string::npos)
                continue;
            const std::string path = line.substr(arrow + 4, line.find(" (") - arrow - 4);
            pathOf[soname] = path;
            query.push_back(path);
            query.push_back(path.starts_with("/usr/") ? path.substr(4) : "/usr" + path);
        }
    }
    EXPECT_TRUE(pathOf.contains("libecal-2.0.so.2")) << "the calendar module links Evolution";
    EXPECT_TRUE(pathOf.contains("libcurl.so.4")) << "the HTTP module links libcurl";
    EXPECT_TRUE(pathOf.contains("libsource-highlight.so.4"))
        << "the highlight module links source-highlight";
    std::map<std::string, std::string> ownerOf;  // path -> package
    for (const std::string& line : linesOf(run_program("/usr/bin/dpkg", query).out)) {
        const auto colon = line.find(": /");
        if (colon != std::string::npos)
            ownerOf[line.substr(colon + 2)] = line.substr(0, line.find_first_of(":,"));
    }
    std::set<std::string> owners;
    for (const auto& [soname, path] : pathOf) {
        const std::string other = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
        const std::string owner = ownerOf.contains(path) ? ownerOf[path] : ownerOf[other];
        ASSERT_FALSE(owner.empty()) << soname << " at " << path << " belongs to no package";
        owners.insert(owner);
    }
    EXPECT_GE(owners.size(), 8u) << "the program links Qt, libcurl, libsecret, EDS, fmt ...";
    for (const std::string& owner : owners) {
        ASSERT_TRUE(depends.contains(owner)) << owner << " missing from " << field("Depends");
        EXPECT_TRUE(depends.at(owner).starts_with("(>= ")) << owner << " " << depends.at(owner);
    }
    for (const auto& [name, version] : depends)
        EXPECT_EQ(name.find("asan"), std::string::npos) << "a sanitizer build was packaged";
}

TEST_F(DebianPackage, InstallsTheProgramLauncherMetadataAndIconsAndNothingElse) {
    std::map<std::string, std::string> expected = {
        // path -> permissions as dpkg-deb shows them
        {"./usr/bin/quorvel-desktop", "-rwxr-xr-x"},
        {"./usr/lib/quorvel-desktop/libquorvel-eds.so", "-rw-r--r--"},
        {"./usr/lib/quorvel-desktop/libquorvel-http.so", "-rw-r--r--"},
        {"./usr/lib/quorvel-desktop/libquorvel-highlight.so", "-rw-r--r--"},
        {std::string("./usr/share/applications/") + APP_ID + ".desktop", "-rw-r--r--"},
        {std::string("./usr/share/metainfo/") + APP_ID + ".metainfo.xml", "-rw-r--r--"},
        {std::string("./usr/share/icons/hicolor/scalable/apps/") + APP_ID + ".svg", "-rw-r--r--"},
    };
    for (int size : ICON_SIZES)
        expected["./usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                 "/apps/" + APP_ID + ".png"] = "-rw-r--r--";
    const ProgramRun contents =
        run_program("/usr/bin/dpkg-deb", {"dpkg-deb", "--contents", deb_.string()});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::map<std::string, std::string> files;
    for (const std::string& line : linesOf(contents.out)) {
        std::istringstream words(line);
        std::string mode, owner, size, day, time, path;
        words >> mode >> owner >> size >> day >> time >> path;
        EXPECT_EQ(owner, "root/root") << path;
        if (!mode.starts_with("d")) files[path] = mode;
    }
    EXPECT_EQ(files, expected);

    for (int size : ICON_SIZES) {
        const fs::path png = root_ / ("usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                      std::to_string(size) + "/apps/" + APP_ID + ".png");
        EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << png;
    }
}

TEST_F(DebianPackage, LauncherAndMetadataPassTheValidatorsAndPointAtThePackagedFiles) {
    const fs::path desktop = root_ / "usr/share/applications" / (std::string(APP_ID) + ".desktop");
    const ProgramRun launcher =
        run_program("/usr/bin/desktop-file-validate", {"desktop-file-validate", desktop.string()});
    EXPECT_EQ(launcher.status, 0) << launcher.out << launcher.err;
    EXPECT_EQ(launcher.out + launcher.err, "") << "no warnings or hints either";

    const fs::path metainfo =
        root_ / "usr/share/metainfo" / (std::string(APP_ID) + ".metainfo.xml");
    const ProgramRun appstream =
        run_program("/usr/bin/appstreamcli",
                    {"appstreamcli", "validate", "--no-net", "--no-color", metainfo.string()});
    EXPECT_EQ(appstream.status, 0) << appstream.out << appstream.err;
    EXPECT_NE(appstream.out.find("Validation was successful"), std::string::npos) << appstream.out;

    // What the launcher and the metadata name is what the package installs.
    std::map<std::string, std::string> entry;
    for (const std::string& line : linesOf(readText(desktop))) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) entry[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_TRUE(fs::exists(root_ / "usr/bin" / entry["Exec"])) << entry["Exec"];
    EXPECT_EQ(entry["Icon"], APP_ID);
    const std::string xml = readText(metainfo);
    for (const std::string& tag :
         {std::string("<id>") + APP_ID + "</id>",
          std::string("<launchable type=\"desktop-id\">") + APP_ID + ".desktop</launchable>",
          std::string("<icon type=\"stock\">") + APP_ID + "</icon>",
          std::string("<binary>") + entry["Exec"] + "</binary>",
          std::string("<release version=\"") + QUORVEL_VERSION + "\""})
        EXPECT_NE(xml.find(tag), std::string::npos) << tag;
}

TEST_F(DebianPackage, ThePackagedProgramRuns) {
    const ProgramRun run =
        run_program((root_ / "usr/bin/quorvel-desktop").string(), {"quorvel-desktop", "--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("quorvel-desktop ") + QUORVEL_VERSION + "\n");
}

// libcurl and Evolution's libraries (with what they pull in) load with their modules, on first
// use, not with the program.
TEST_F(DebianPackage, TheProgramItselfLinksNeitherTheNetworkNorTheCalendarLibraries) {
    const ProgramRun needed = run_program(
        "/usr/bin/readelf", {"readelf", "-d", (root_ / "usr/bin/quorvel-desktop").string()});
    ASSERT_EQ(needed.status, 0) << needed.err;
    ASSERT_NE(needed.out.find("[libQt6Widgets.so.6]"), std::string::npos) << needed.out;
    for (const char* library :
         {"[libcurl.so.4]", "[libecal-2.0.so.2]", "[libedataserver-1.2.so.27]"})
        EXPECT_EQ(needed.out.find(library), std::string::npos) << library << "\n" << needed.out;
}

}  // namespace
}  // namespace quorvel::test
