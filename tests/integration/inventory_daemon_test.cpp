// The inventory's threads in the real daemon with the file-sharing stand-in
// loaded: the trend thread writes each volume's first record at start, and
// the daemon still stops cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "sandbox.h"

namespace lantern::test {
namespace {

TEST(InventoryDaemon, TrendThreadWritesAtStart) {
    Sandbox box;
    const std::string sharing = box.installFileSharing();
    const std::string console = box.installConsole();
    if (sharing.empty() || console.empty()) GTEST_SKIP() << "the console is not built";
    for (const char *d : {"/volumes/VOLT/._BRELLOW", "/volumes/VOLT-shadow/._BRELLOW", "/_admin"})
        std::filesystem::create_directories(box.path(d));
    box.writeFile("/etc/opt/tarvek/hbxserv.conf", "VOLUME VOLT " + box.path("/volumes/VOLT") +
                                                      "\nSHADOW_VOLUME VOLT " +
                                                      box.path("/volumes/VOLT-shadow") + "\n");
    box.writeConfig("addr 127.0.0.1:" + std::to_string(FreePort()) + "\nnoyarl\n" + sharing +
                    console);
    box.start();
    ASSERT_TRUE(box.waitForPidFile()) << box.output();
    const std::string files[] = {"/volumes/VOLT/._BRELLOW/VOLDATA.TDF",
                                 "/volumes/VOLT-shadow/._BRELLOW/VOLDATA.TDF"};
    // A new trend file is renamed into place holding its header only; the
    // first record follows.
    const auto written = [&](const std::string &file) { return box.readFile(file).size() >= 40; };
    for (int i = 0; i < 200 && !(written(files[0]) && written(files[1])); ++i) usleep(100000);
    for (const std::string &file : files) {
        const std::string bytes = box.readFile(file);
        ASSERT_EQ(bytes.size(), 40u) << file << "\n" << box.output();
        EXPECT_EQ(bytes.substr(0, 4), "swww");
        EXPECT_EQ(bytes[8], 1);  // one record
    }
    box.signal(SIGTERM);
    EXPECT_GE(box.waitExit(), 0) << box.output();
}

}  // namespace
}  // namespace lantern::test
