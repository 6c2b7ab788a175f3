// Internal view of the service-method registry for the request path and tests.
// Modules see only HSERVICE and the exported functions in lantern.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "lantern/lantern.h"

namespace lantern {
struct TocNode;
}

// One registered service (or one of the two file-system services). Allocated
// zero-filled; fields after registration are read without the lock, which is
// safe because a record is never rewritten once other threads can find it.
struct lantern_service_method {
    lantern_service_method *chainNext;
    lantern_service_method *chainPrev;
    lantern_service_method *listNext;
    lantern_service_method *listPrev;
    // Requests holding the record, plus one while a deregistration waits.
    std::atomic<uint32_t> useCount;
    // Set once unlinked; whoever drops the last hold frees the record.
    std::atomic<uint32_t> removed;
    uint32_t fullHash;
    uint32_t flags;
    uint32_t fileSystemID;       // file-system records only
    uint32_t alternateSelector;  // file-system records only: own index (0/1)
    LanternServiceHandler handler;
    uintptr_t context;
    lantern::TocNode *tocNode;
    char displayName[64];
    uint8_t keywordLength;
    char keyword[LANTERN_MAX_KEYWORD];  // case kept, not terminated
};

namespace lantern {

// Accessors for the request path. The caller holds the record (a reference
// from FindServiceMethod), so the record cannot go away underneath.
inline LanternServiceHandler ServiceHandler(HSERVICE s) {
    return s->handler;
}
inline uintptr_t ServiceContext(HSERVICE s) {
    return s->context;
}
inline uint32_t ServiceFlags(HSERVICE s) {
    return s->flags;
}
inline uint32_t ServiceUseCount(HSERVICE s) {
    return s->useCount.load();
}
// True for the two records that serve keywords nobody registered.
bool IsFileSystemService(HSERVICE s);

// Provided by the work-object code. TryAlternateFileSystemMethod uses them to
// find and switch the record that serves a request.
bool IsValidWork(const lantern_work_object *work);
// The record serving work (a reference the work object holds), or null.
HSERVICE WorkServiceMethod(HWORK work);
// Makes service the record serving work. The work object takes over the
// caller's reference to service; the reference it held to the previous record
// is not dropped here (the caller releases it).
void SetWorkServiceMethod(HWORK work, HSERVICE service);

// Empties the registry (hash table, list, TOC, file-system records). Only for
// unit tests: records still held by someone are freed regardless.
void ResetRegistryForTests();

}  // namespace lantern
