// The storage stand-ins a test starts: the identity broker and the storage
// file system (FUSE) over backing directories. Everything started is stopped
// and unmounted by the destructor, also when a test fails half-way.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace lantern::test {

class StorageStandIns {
  public:
    // root: the sandbox prefix the stand-ins run under (LANTERN_ROOT).
    explicit StorageStandIns(std::string root) : root_(std::move(root)) {}
    ~StorageStandIns();
    StorageStandIns(const StorageStandIns &) = delete;
    StorageStandIns &operator=(const StorageStandIns &) = delete;

    // Starts the broker and waits until it listens. garbage: it answers
    // every request with bytes that are no reply. runAs: the user id it runs
    // under (0: root). False when it did not come up.
    bool StartBroker(bool garbage = false, uid_t runAs = 0);
    void StopBroker();
    // Mounts the storage file system over backing at mount; with admin, the
    // mount serves "Manage_JSV/files.cmd" for the volumes (mount, backing).
    bool Mount(const std::string &backing, const std::string &mount, bool admin = false,
               const std::vector<std::pair<std::string, std::string>> &volumes = {});

  private:
    std::string root_;
    pid_t broker_ = -1;
    std::vector<std::string> mounts_;
};

// A "brellow.metadata2" value: owner GUID and trustees (GUID, rights); count
// overrides the trustee count written, extra adds bytes after the entries.
std::string MetadataValue(const std::string &ownerGuid,
                          const std::vector<std::pair<std::string, uint32_t>> &trustees,
                          long count = -1, size_t extra = 0);
// 16 bytes from 32 hex digits.
std::string GuidBytes(const std::string &hex);

}  // namespace lantern::test
