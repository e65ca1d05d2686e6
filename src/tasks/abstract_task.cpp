#include "tasks/abstract_task.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

// Marks the subtask loop of one object as running its own step, and clears the mark however the
// step ends.
class StepGuard {
public:
    explicit StepGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~StepGuard() { flag_ = false; }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

private:
    bool& flag_;
};

[[noreturn]] void throwNotImplemented() {
    throw std::runtime_error("Not implemented");
}

}  // namespace

AbstractTask::AbstractTask(const AbstractTask& other)
    : item_index_(other.item_index_),
      item_count_(other.item_count_),
      time_elapsed_(other.time_elapsed_),
      subtasks_(other.subtasks_) {}

AbstractTask& AbstractTask::operator=(const AbstractTask& other) {
    if (this != &other) {
        item_index_ = other.item_index_;
        item_count_ = other.item_count_;
        time_elapsed_ = other.time_elapsed_;
        subtasks_ = other.subtasks_;
    }
    return *this;
}

AbstractTask::~AbstractTask() = default;

void AbstractTask::addSubtask(const std::shared_ptr<AbstractTask>& task,
                              uint64_t items,
                              double weight) {
    if (!task) throw std::runtime_error("Null task");
    if (items == 0) return;
    subtasks_.push_back(Subtask{task, items, weight});
}

template <class Target>
void AbstractTask::runSubtaskLoop(const std::shared_ptr<Target>& target,
                                  const ProgressCallback& progress,
                                  void (AbstractTask::*step)(const std::shared_ptr<Target>&,
                                                             const ProgressCallback&),
                                  void (AbstractTask::*entry)(const std::shared_ptr<Target>&,
                                                              const ProgressCallback&)) {
    // The elapsed time only grows forward, so a monotonic clock keeps it from going negative
    // when the wall clock is set back during a long run.
    const auto t0 = std::chrono::steady_clock::now();
    subtasks_.clear();
    {
        StepGuard guard(in_step_);
        (this->*step)(target, progress);
    }
    if (subtasks_.empty()) return;

    // The loop runs on a copy of the list: a step's task that queues into this object (or is
    // this object) must not change the sequence being walked.
    const std::vector<Subtask> steps = subtasks_;
    double total_weight = 0;
    for (const Subtask& s : steps) total_weight += s.weight;
    double start = std::max(0.0, 100 - total_weight);

    std::exception_ptr failure;
    for (const Subtask& s : steps) {
        const ProgressAdaptor outer(progress, start, start + s.weight, false);
        for (uint64_t i = 1; i <= s.items; ++i) {
            try {
                if (failure && !s.task->isLastSubtask()) break;
                const double seconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count() /
                                       1e6;
                s.task->setItemIndex(i - 1);
                s.task->setItemCount(s.items);
                s.task->setTimeElapsed(std::max(0.0, seconds) + time_elapsed_);
                const double items = static_cast<double>(s.items);
                const ProgressAdaptor inner(
                    outer, (i - 1) * 100 / items, static_cast<double>(i) * 100 / items, false);
                ((*s.task).*entry)(target, inner);
            } catch (const std::exception&) {
                // Held back so that the clean-up steps still run; the last failure wins.
                failure = std::current_exception();
                break;
            }
        }
        start += s.weight;
    }
    if (failure) std::rethrow_exception(failure);
}

void AbstractTask::runFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress) {
    runSubtaskLoop<Frame>(frame, progress, &AbstractTask::runSubtaskFrame, &AbstractTask::runFrame);
}

void AbstractTask::runSubtaskFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    if (in_step_) throwNotImplemented();
    runFrame(frame, progress);
}

void AbstractTask::runChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) {
    if (level() != 0) {
        runSubtaskLoop<Chunk>(
            chunk, progress, &AbstractTask::runSubtaskChunk, &AbstractTask::runChunk);
        return;
    }
    if (!chunk) throw null_chunk();
    runFrames(chunk, chunk->frameKeys(), progress);
}

void AbstractTask::runSubtaskChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    if (in_step_) throwNotImplemented();
    runChunk(chunk, progress);
}

bool AbstractTask::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || level() != 0) return false;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (isApplicableToFrame(frame)) return true;
    }
    return false;
}

void AbstractTask::runDocument(const std::shared_ptr<Workspace>& document,
                               const ProgressCallback& progress) {
    runSubtaskLoop<Workspace>(
        document, progress, &AbstractTask::runSubtaskDocument, &AbstractTask::runDocument);
}

void AbstractTask::runSubtaskDocument(const std::shared_ptr<Workspace>& document,
                                      const ProgressCallback& progress) {
    if (in_step_) throwNotImplemented();
    runDocument(document, progress);
}

void AbstractTask::runFrames(const std::shared_ptr<Chunk>& chunk,
                             const KeySet& frame_keys,
                             const ProgressCallback& progress) {
    if (!chunk) throw null_chunk();
    if (level() != 0) throwNotImplemented();

    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesByKeys(frame_keys);
    const size_t n = frames.size();
    std::exception_ptr failure;
    for (size_t i = 0; i < n; ++i) {
        const double from = static_cast<double>(i) * 100 / static_cast<double>(n);
        const double to = static_cast<double>(i + 1) * 100 / static_cast<double>(n);
        const ProgressAdaptor adaptor(progress, from, to, true);
        try {
            runFrame(frames[i], adaptor);
        } catch (const aborted&) {
            throw;
        } catch (const std::exception& e) {
            if (n > 1) std::cerr << "Error: " << e.what() << std::endl;
            failure = std::current_exception();
        }
        adaptor.progress(100);
    }
    if (failure) std::rethrow_exception(failure);
}

void AbstractTask::storeParams(ParamMap& map, bool relative_paths, bool store_defaults) const {
    const char flags[4] = {
        1, 0, static_cast<char>(store_defaults), static_cast<char>(relative_paths)};
    // Storing only reads the members; serialize is one operation for loading and storing.
    const_cast<AbstractTask*>(this)->serialize(map, flags);
}

void AbstractTask::loadParams(ParamMap& map, bool relative_paths) {
    const char flags[4] = {0, 0, 0, static_cast<char>(relative_paths)};
    serialize(map, flags);
}

void AbstractTask::storeParamDocs(ParamMap& map) const {
    const char flags[4] = {1, 1, 1, 0};
    const_cast<AbstractTask*>(this)->serialize(map, flags);
}

std::string AbstractTask::parameterSummary() const {
    ParamMap values;
    storeParams(values, false, false);
    ParamMap docs;
    storeParamDocs(docs);
    std::string summary;
    for (const auto& entry : values) {
        if (docs.find(entry.first) == docs.end() || !entry.second.isValid()) continue;
        const std::string text = summaryValueText(entry.second);
        if (text.empty()) continue;
        if (!summary.empty()) summary += ", ";
        summary += entry.first + " = " + text;
    }
    return summary;
}

}  // namespace quarvel
