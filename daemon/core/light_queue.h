// Intrusive FIFO of work objects, linked through their first field. The
// queue owns nothing; "NoLock" calls expect the caller to hold the guarding lock.
#pragma once

#include <cstdint>

#include "core/work_object.h"

namespace lantern {

struct LightQueue {
    WorkObject *head;
    WorkObject *tail;
    char signature[4];  // "ltqu"
    uint32_t count;
};

LightQueue *kAllocQueLight();
int kEnQueLightNoLock(LightQueue *queue, WorkObject *item);
int kPushQueLightNoLock(LightQueue *queue, WorkObject *item);
WorkObject *kDeQueLightNoLock(LightQueue *queue);
uint32_t kQueLightCount(const LightQueue *queue);
int kFreeQueLight(LightQueue *queue);

}  // namespace lantern
