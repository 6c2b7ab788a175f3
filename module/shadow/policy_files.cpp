// Reading and rewriting every volume's policy file, and the policy lists.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "lantern/lantern.h"
#include "pagekit/config_files.h"
#include "shadow_policy.h"
#include "shadow_volumes.h"

namespace zlk::shadow {

std::mutex PolicyListMutex;
std::list<ShadowPolicy> scheduledShadowVolumePolicyList;
std::list<PolicyWorker> activeShadowVolumePolicyList;

namespace {

std::atomic<PolicyVolumeSource> volumeSource{nullptr};

// Files read only in part (or not at all) in the last reading: rewriting them
// from the list would lose what could not be read.
std::set<std::string> heldFiles;

uint32_t lastIssuedID = 0;

std::vector<PolicyVolume> CurrentVolumes() {
    PolicyVolumeSource source = volumeSource.load();
    return source ? source() : VolumesFromConfigFile();
}

// The policies of the volume's file: its own, and for "SYS" those of every
// shadowed volume.
bool BelongsTo(const ShadowPolicy &p, const PolicyVolume &v) {
    if (strcasecmp(p.volume.c_str(), kAllShadowedVolumes) == 0)
        return strcasecmp(v.name.c_str(), kAllVolumesHome) == 0;
    return p.volume == v.name;
}

// The directory beside the files must be a real directory that only its
// owner (this process's user) can change: nobody else may plant a link named
// like one of our files there.
bool SafePolicyDirectory(const std::string &directory, bool create) {
    struct stat st;
    if (lstat(directory.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) return false;
        if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (lstat(directory.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

enum class FileState { kMissing, kWhole, kDamaged };

// Reads one file whole; never follows a link and never waits on a FIFO.
FileState ReadFile(const std::string &path, PolicyFileReading &reading) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileState::kMissing : FileState::kDamaged;
    size_t length = 0;
    char *text = nullptr;
    int result = GetXMLDataFromFile(fd, &length, &text);
    close(fd);
    if (result != 0) return FileState::kDamaged;
    // A new file is empty until its first policy is written.
    if (length == 0) {
        std::free(text);
        reading.whole = true;
        return FileState::kWhole;
    }
    try {
        reading = ParsePolicyFileText(std::string_view(text, length));
    } catch (...) {
        std::free(text);
        throw;
    }
    std::free(text);
    return reading.whole ? FileState::kWhole : FileState::kDamaged;
}

bool WriteAll(int fd, const std::string &text) {
    return AddXMLDataToFile(fd, text.data(), text.size(), 0) == 0;
}

// One volume's file: a ".tmp" written whole and synced, the old file kept as
// ".bak" by a link, then the rename, then the directory synced. A crash at any
// point leaves the old file or the new one under the file's name.
bool ReplaceFile(const PolicyVolume &v, const std::string &text) {
    const std::string directory = v.mountPath + kPolicyDirectory;
    const std::string file = v.mountPath + kPolicyFile;
    const std::string backup = v.mountPath + kPolicyBackup;
    const std::string temporary = v.mountPath + kPolicyTemporary;
    if (!SafePolicyDirectory(directory, true)) {
        Dprintf("UpdatePolicyXMLFiles %s is not a directory only its owner may change\n",
                directory.c_str());
        return false;
    }
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Dprintf("UpdatePolicyXMLFiles open [%s] returned err %d\n", temporary.c_str(), errno);
        Dprintf("UpdatePolicyXMLFiles moving on without doing anything\n");
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        Dprintf("UpdatePolicyXMLFiles writing [%s] returned err %d\n", temporary.c_str(), errno);
        Dprintf("Unable to update policy file %s\n", file.c_str());
        unlink(temporary.c_str());
        return false;
    }
    unlink(backup.c_str());
    if (link(file.c_str(), backup.c_str()) != 0 && errno != ENOENT)
        Dprintf("UpdatePolicyXMLFiles unable to keep policy file [%s] as .bak, err:%d\n",
                file.c_str(), errno);
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        Dprintf("UpdatePolicyXMLFiles unable to rename [%s] to .xml, err:%d\n", temporary.c_str(),
                errno);
        Dprintf("Unable to update policy file %s\n", file.c_str());
        unlink(temporary.c_str());
        return false;
    }
    int dirfd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

void ReconcileProcessing(ShadowPolicy &p, bool &corrected) {
    const PolicyWorker *worker = nullptr;
    for (const PolicyWorker &w : activeShadowVolumePolicyList)
        if (w.uniqueID == p.uniqueID) worker = &w;
    if (worker && p.processingFlag == 0) {
        Dprintf(
            "processingFlag wasn't set when it should have been for uniqueID: %x, "
            "workerID:%lx\n",
            p.uniqueID, static_cast<unsigned long>(worker->thread));
        p.processingFlag = 1;
        corrected = true;
    } else if (!worker && p.processingFlag != 0) {
        Dprintf("processingFlag was set when it shouldn't have been for uniqueID: %d\n",
                static_cast<int>(p.uniqueID));
        p.processingFlag = 0;
        corrected = true;
    }
}

// Rewrites every file; unlocks guard (when it holds the lock) before reporting.
size_t RewriteFiles(std::unique_lock<std::mutex> &guard);

}  // namespace

void SetPolicyVolumeSource(PolicyVolumeSource source) {
    volumeSource.store(source);
}

std::vector<PolicyVolume> VolumesFromConfigFile() {
    std::vector<PolicyVolume> volumes;
    std::vector<char> name(SHADOW_CONFIG_TOKEN_SIZE), mount(SHADOW_CONFIG_TOKEN_SIZE);
    uint32_t flags = 0;
    for (int i = 0; ReadVolumeConfigFileByIndex(ZlkFileServerConfigPath, i, name.data(),
                                                mount.data(), &flags) == 0;
         ++i)
        volumes.push_back({name.data(), mount.data(), false});
    return volumes;
}

void ParsePolicyXMLFiles() {
    bool corrected = false;
    try {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        std::list<ShadowPolicy> fresh;
        std::set<uint32_t> ids;
        std::set<std::string> held;
        auto take = [&](ShadowPolicy &&p, const std::string &file) {
            if (!ids.insert(p.uniqueID).second) {
                Dprintf(
                    "ParsePolicyXMLFiles %s: policy %08X appears twice; the second is "
                    "ignored\n",
                    file.c_str(), p.uniqueID);
                return;
            }
            ReconcileProcessing(p, corrected);
            fresh.push_back(std::move(p));
        };
        for (const PolicyVolume &v : CurrentVolumes()) {
            if (v.administration || v.mountPath.empty()) continue;
            const std::string file = v.mountPath + kPolicyFile;
            PolicyFileReading reading;
            FileState state = ReadFile(file, reading);
            if (state != FileState::kDamaged) {
                for (ShadowPolicy &p : reading.policies) take(std::move(p), file);
                continue;
            }
            // Keep running what was known, and keep the file as it is for its
            // owner to mend.
            held.insert(file);
            PolicyFileReading backup;
            if (ReadFile(v.mountPath + kPolicyBackup, backup) == FileState::kWhole &&
                !backup.policies.empty()) {
                Dprintf(
                    "ParsePolicyXMLFiles %s cannot be read whole; using its .bak and "
                    "leaving it unwritten\n",
                    file.c_str());
                for (ShadowPolicy &p : backup.policies) take(std::move(p), file);
            } else {
                Dprintf(
                    "ParsePolicyXMLFiles %s cannot be read whole; keeping its policies and "
                    "leaving it unwritten\n",
                    file.c_str());
                for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
                    if (BelongsTo(p, v)) take(ShadowPolicy(p), file);
            }
        }
        scheduledShadowVolumePolicyList.swap(fresh);
        heldFiles.swap(held);
    } catch (const std::bad_alloc &) {
        // The list read before stays whole rather than half replaced.
        Dprintf("<B>shadow policy engine Memory Allocation Error</B>\n");
        return;
    }
    if (corrected) UpdatePolicyXMLFiles(true);
}

size_t UpdatePolicyXMLFiles(bool lock) {
    std::unique_lock<std::mutex> guard(PolicyListMutex, std::defer_lock);
    if (lock) guard.lock();
    try {
        return RewriteFiles(guard);
    } catch (const std::bad_alloc &) {
        Dprintf("<B>shadow policy engine Memory Allocation Error</B>\n");
        size_t unwritten = 0;
        for (const ShadowPolicy &p : scheduledShadowVolumePolicyList) unwritten += !p.written;
        return unwritten;
    }
}

namespace {

size_t RewriteFiles(std::unique_lock<std::mutex> &guard) {
    for (ShadowPolicy &p : scheduledShadowVolumePolicyList) p.written = false;
    for (const PolicyVolume &v : CurrentVolumes()) {
        if (v.administration || v.mountPath.empty()) continue;
        const std::string file = v.mountPath + kPolicyFile;
        bool any = false;
        std::vector<ShadowPolicy *> stored;
        for (ShadowPolicy &p : scheduledShadowVolumePolicyList) {
            if (!BelongsTo(p, v)) continue;
            any = true;
            if (PolicyFitsFile(p)) stored.push_back(&p);
        }
        if (heldFiles.count(file)) {
            Dprintf("UpdatePolicyXMLFiles %s was not read whole; not rewritten\n", file.c_str());
            continue;
        }
        struct stat st;
        if (!any && lstat(file.c_str(), &st) != 0) continue;
        if (!ReplaceFile(v, FormatPolicyFile({stored.begin(), stored.end()}))) continue;
        for (ShadowPolicy *p : stored) p->written = true;
    }
    std::vector<std::string> lost;
    for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
        if (!p.written) lost.push_back(p.name);
    if (guard.owns_lock()) guard.unlock();
    for (const std::string &name : lost)
        Dprintf("Warning, policy %s not written to file\n", name.c_str());
    return lost.size();
}

}  // namespace

uint32_t NewPolicyUniqueID(time_t now) {
    uint32_t id = static_cast<uint32_t>(now);
    if (id <= lastIssuedID) id = lastIssuedID + 1;
    auto taken = [](uint32_t candidate) {
        if (candidate == 0) return true;
        for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
            if (p.uniqueID == candidate) return true;
        return false;
    };
    while (taken(id)) ++id;
    lastIssuedID = id;
    return id;
}

}  // namespace zlk::shadow
