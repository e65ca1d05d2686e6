#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/sensor.h"

#include <map>

namespace quarvel {

void Chunk::moveCameras(const KeySet& keys,
                        const std::shared_ptr<Chunk>& target,
                        const std::shared_ptr<CameraGroup>& group) {
    if (!target) throw null_chunk();
    if (keys.empty()) return;
    std::vector<std::shared_ptr<CameraBase>> moving;
    for (const auto& c : cameras(0))
        if (keys.count(static_cast<uint32_t>(c->key()))) moving.push_back(c);

    // Sensors: one new sensor in target per source sensor in use, masters before their slaves
    // so that rig links can be set.
    std::map<int, std::shared_ptr<Sensor>> sensors;
    auto sensorFor = [&](const std::shared_ptr<Sensor>& from) -> std::shared_ptr<Sensor> {
        if (!from) return nullptr;
        auto found = sensors.find(from->key());
        if (found != sensors.end()) return found->second;
        std::shared_ptr<Sensor> to = target->addSensor();
        to->copyFrom(*from);
        sensors[from->key()] = to;
        return to;
    };
    for (const auto& c : moving) {
        std::shared_ptr<Sensor> s = c->sensor();
        if (s && s->isSlave()) sensorFor(sensor(s->masterKey()));
        sensorFor(s);
    }
    for (const auto& entry : sensors) {
        std::shared_ptr<Sensor> from = sensor(entry.first);
        if (!from || from->isMaster()) continue;
        auto master = sensors.find(from->masterKey());
        if (master != sensors.end()) entry.second->setMaster(master->second);
    }

    std::map<int, std::shared_ptr<CameraBase>> moved;
    for (const auto& from : moving) {
        std::shared_ptr<CameraBase> to = target->addCamera();
        to->copyFrom(*from);
        to->setSensor(sensorFor(from->sensor()));
        to->setGroup(group);
        moved[from->key()] = to;
    }
    // Rig links hold only among the cameras that moved together.
    for (const auto& from : moving) {
        if (from->isMaster()) continue;
        auto master = moved.find(from->masterKey());
        if (master != moved.end()) moved[from->key()]->setMaster(master->second);
    }

    // Per-frame state into target's frames of the same keys.
    for (const auto& source_frame : frames()) {
        std::shared_ptr<Frame> target_frame = target->frame(source_frame->key());
        if (!target_frame) continue;
        for (const auto& entry : moved) {
            std::shared_ptr<Camera> from = source_frame->camera(entry.first);
            std::shared_ptr<Camera> to = target_frame->camera(entry.second->key());
            if (from && to) to->copyFrom(*from);
        }
    }
}

void Chunk::moveCameraGroups(const KeySet& keys, const std::shared_ptr<Chunk>& target) {
    if (!target) throw null_chunk();
    for (const auto& from : cameraGroupsByKeys(keys)) {
        std::shared_ptr<CameraGroup> to = target->addCameraGroup(from);
        KeySet members;
        for (const auto& c : cameras(0)) {
            std::shared_ptr<CameraGroup> g = c->group();
            if (g && g->key() == from->key()) members.insert(static_cast<uint32_t>(c->key()));
        }
        moveCameras(members, target, to);
    }
}

}  // namespace quarvel
