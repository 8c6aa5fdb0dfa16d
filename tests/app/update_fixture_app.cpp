// A stand-in for an installed or a new version of the program in the update helper's tests. What
// it does is written at the end of its own file ("VISTELO-FIXTURE:<mode>\n"), so that copies of
// one program behave differently:
//   ok:<version>     writes the first-frame marker ok-<version>.json as the program does
//   wrong:<version>  the same for another version than the one installed, then ends
//   exit             ends at once with code 3
//   hang             never reports
//   old              only notes that it ran
// Every start appends its mode to $XDG_DATA_HOME/runs.log.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main() {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::ostringstream bytes;
    bytes << self.rdbuf();
    const std::string all = bytes.str();
    const std::string tag = "VISTELO-FIXTURE:";
    const auto at = all.rfind(tag);
    if (at == std::string::npos) return 9;
    const std::string mode = all.substr(at + tag.size(), all.find('\n', at) - at - tag.size());
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data) return 8;
    std::ofstream(std::string(data) + "/runs.log", std::ios::app) << mode << "\n";
    if (mode == "exit") return 3;
    if (mode == "hang") {
        sleep(120);
        return 0;
    }
    const auto colon = mode.find(':');
    if (colon != std::string::npos) {
        const std::string dir = std::string(data) + "/Vistelo/update/";
        const std::string version = mode.substr(colon + 1);
        const std::string tmp = dir + ".ok-fixture.tmp";
        std::ofstream(tmp) << R"({"ts":1,"version":")" << version << R"("})";
        std::rename(tmp.c_str(), (dir + "ok-" + version + ".json").c_str());
    }
    return 0;
}
