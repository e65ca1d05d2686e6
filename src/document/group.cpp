#include "document/group.h"

#include "core/mutex.h"

namespace quarvel {

int CameraGroup::groupType() const {
    MutexLock lock(mutex());
    return group_type_;
}

void CameraGroup::setType(int type) {
    {
        MutexLock lock(mutex());
        group_type_ = type;
    }
    notifyModified(0x100);
}

void CameraGroup::copyFrom(const CameraGroup& other) {
    if (&other == this) return;
    ChunkObject::copyFrom(other);
    const int type = other.groupType();
    MutexLock lock(mutex());
    group_type_ = type;
}

}  // namespace quarvel
