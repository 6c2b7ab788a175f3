#include "core/light_queue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lantern {
namespace {

constexpr char kQueueSignature[4] = {'l', 't', 'q', 'u'};

bool Valid(const LightQueue *queue) {
    return queue && std::memcmp(queue->signature, kQueueSignature, 4) == 0;
}

}  // namespace

LightQueue *kAllocQueLight() {
    auto *queue = static_cast<LightQueue *>(std::calloc(1, sizeof(LightQueue)));
    if (queue) std::memcpy(queue->signature, kQueueSignature, 4);
    return queue;
}

int kEnQueLightNoLock(LightQueue *queue, WorkObject *item) {
    if (!Valid(queue) || !item) return EINVAL;
    item->queueNext = nullptr;
    if (queue->tail)
        queue->tail->queueNext = item;
    else
        queue->head = item;
    queue->tail = item;
    queue->count++;
    return 0;
}

int kPushQueLightNoLock(LightQueue *queue, WorkObject *item) {
    if (!Valid(queue) || !item) return EINVAL;
    item->queueNext = queue->head;
    queue->head = item;
    if (!queue->tail) queue->tail = item;
    queue->count++;
    return 0;
}

WorkObject *kDeQueLightNoLock(LightQueue *queue) {
    if (!Valid(queue) || !queue->head) return nullptr;
    WorkObject *item = queue->head;
    queue->head = item->queueNext;
    if (!queue->head) queue->tail = nullptr;
    item->queueNext = nullptr;
    queue->count--;
    return item;
}

uint32_t kQueLightCount(const LightQueue *queue) {
    return Valid(queue) ? queue->count : 0;
}

int kFreeQueLight(LightQueue *queue) {
    if (!Valid(queue)) return EINVAL;
    while (kDeQueLightNoLock(queue)) {
    }
    std::memset(queue->signature, 0, 4);
    std::free(queue);
    return 0;
}

}  // namespace lantern
