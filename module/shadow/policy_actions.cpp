// The policy form's actions: store, delete and stop.
#include <strings.h>

#include <cstdio>
#include <ctime>
#include <list>
#include <string>

#include "pagekit/audit_trail.h"
#include "pagekit/page_pieces.h"
#include "shadow_internal.h"

namespace zlk::shadow {

namespace {

bool VolumeOffered(const std::string &volume) {
    if (strcasecmp(volume.c_str(), kAllShadowedVolumes) == 0) return true;
    for (const ShadowArea &a : CurrentShadowAreas())
        if (a.name == volume) return !a.shadowPath.empty();
    return false;
}

// "<name> new <date time>", the name cut so that the whole fits the file.
std::string RenamedCopy(const std::string &name, time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char when[64];
    std::strftime(when, sizeof when, "%F %T", &local);
    const std::string tail = std::string(" new ") + when;
    const size_t room = kLongestPolicyText > tail.size() ? kLongestPolicyText - tail.size() : 0;
    std::string head = name.substr(0, room);
    // Never end inside a UTF-8 character.
    while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
        head.pop_back();
    if (!head.empty() && (static_cast<unsigned char>(head.back()) & 0x80)) head.pop_back();
    return head + tail;
}

bool Written(uint32_t id) {
    for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
        if (p.uniqueID == id) return p.written;
    return false;
}

// "id 0000002A name" for the trail: the id as the pages' addresses carry it.
std::string PolicyTarget(uint32_t id, const std::string &name) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", id);
    return std::string("id ") + hex + (name.empty() ? "" : " " + name);
}

}  // namespace

int StorePolicy(HWORK work, uint32_t id, std::string_view body) {
    ShadowPolicy submitted;
    bool exists = false;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
            if (p.uniqueID == id) {
                submitted = p;
                exists = true;
            }
    }
    if (!exists) submitted.uniqueID = id;
    const PolicyForm form = ParseShadowPostData(body, submitted, T(kAllShadowedVolumes));
    if (!form.error.empty())
        return ShowOptionsPage(work, form.error + " Nothing was stored.", true);
    if (!form.submission) return ShowOptionsPage(work, "", false);
    if (form.uniqueID != 0 && form.uniqueID != id)
        return ShowOptionsPage(work, "The form names another policy; nothing was stored.", true);
    if (!VolumeOffered(submitted.volume))
        return ShowOptionsPage(work, "That volume has no shadow area; nothing was stored.", true);
    submitted.uniqueID = id;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        const std::list<ShadowPolicy> before = scheduledShadowVolumePolicyList;
        ShadowPolicy *old = nullptr;
        for (ShadowPolicy &p : scheduledShadowVolumePolicyList)
            if (p.uniqueID == id) old = &p;
        if (old) {
            // What runs record stays theirs.
            submitted.lastYear = old->lastYear;
            submitted.lastMonth = old->lastMonth;
            submitted.lastDay = old->lastDay;
            submitted.lastHour = old->lastHour;
            submitted.lastMinutes = old->lastMinutes;
            submitted.lastWeekday = old->lastWeekday;
            submitted.lastFilesMoved = old->lastFilesMoved;
            submitted.lastMBMoved = old->lastMBMoved;
            submitted.totalFilesMoved = old->totalFilesMoved;
            submitted.totalMBMoved = old->totalMBMoved;
            submitted.processingFlag = old->processingFlag;
            *old = submitted;
        } else {
            for (const ShadowPolicy &p : scheduledShadowVolumePolicyList)
                if (p.name == submitted.name) {
                    submitted.name = RenamedCopy(submitted.name, PolicyClockNow());
                    break;
                }
            submitted.processingFlag = 0;
            scheduledShadowVolumePolicyList.push_front(submitted);
        }
        UpdatePolicyXMLFiles(false);
        stored = Written(id);
        // A policy that is not in its file is not kept: the engine would run
        // what nobody stored.
        if (!stored) scheduledShadowVolumePolicyList = before;
    }
    AuditActionResult(work, "policy.store", PolicyTarget(id, submitted.name),
                      stored ? "ok" : "failed: the policy file could not be written");
    if (!stored)
        return ShowOptionsPage(work, "The policy file could not be written; nothing was stored.",
                               true);
    if (submitted.executeNowFlag) WakePolicyManager();
    return ShowOptionsPage(work, "The policy was stored.", false);
}

int DeletePolicy(HWORK work, uint32_t id) {
    bool found = false, stored = true;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(PolicyListMutex);
        const std::list<ShadowPolicy> before = scheduledShadowVolumePolicyList;
        for (auto it = scheduledShadowVolumePolicyList.begin();
             it != scheduledShadowVolumePolicyList.end(); ++it)
            if (it->uniqueID == id) {
                name = it->name;
                scheduledShadowVolumePolicyList.erase(it);
                found = true;
                break;
            }
        if (found) {
            const size_t unwritten = UpdatePolicyXMLFiles(false);
            // Every other policy is back in its file, so this one is out of it.
            stored = unwritten == 0;
            if (!stored) scheduledShadowVolumePolicyList = before;
            for (PolicyWorker &w : activeShadowVolumePolicyList)
                if (stored && w.uniqueID == id) w.flags |= kStopRequested;
        }
    }
    if (!found) return ShowOptionsPage(work, "", false);
    AuditActionResult(work, "policy.delete", PolicyTarget(id, name),
                      stored ? "ok" : "failed: the policy file could not be written");
    if (!stored)
        return ShowOptionsPage(
            work, "The policy file could not be written; the policy was not deleted.", true);
    return ShowOptionsPage(work, "The policy was deleted.", false);
}

int StopPolicy(HWORK work, uint32_t id, bool all) {
    std::printf(all ? "hbxShadowMethod - stopping active policy\n"
                    : "hbxShadowMethod - stopping specific active policy\n");
    std::fflush(stdout);
    const int asked = RequestPolicyStop(id, all);
    AuditActionResult(work, all ? "policy.stop.all" : "policy.stop",
                      all ? std::string("all") : PolicyTarget(id, ""),
                      asked ? "ok" : "failed: no such policy running");
    if (asked == 0) return ShowOptionsPage(work, "", false);
    return ShowOptionsPage(work, "The running policy was asked to stop.", false);
}

}  // namespace zlk::shadow
