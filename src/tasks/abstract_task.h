#pragma once

#include "document/element_list.h"
#include "tasks/task_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Chunk;
class Frame;
class ProgressCallback;
class Workspace;

// The base of every processing operation. A task runs at one level: 0 on one frame of a chunk,
// 1 on a chunk, 2 on the whole document. Each level has an entry point (runFrame, runChunk,
// runDocument) and a step operation (runSubtaskFrame, runSubtaskChunk, runSubtaskDocument), and
// the base of each calls the other, so a task overrides one of the pair: the entry point when it
// works in one go, the step when it splits its work into queued steps, which the base entry
// point then runs (the subtask loop). A frame-level task is run over a chunk's frames by
// runFrames, which gives each frame its slice of the progress and carries on past failures.
//
// Tasks are copyable (steps are usually copies of the queuing task with their own step
// parameter) and are run by one thread at a time; the base takes no lock. Cancellation reaches
// a task only as `aborted` from its progress callback.
class AbstractTask {
public:
    // One queued step: the task object that runs it, its number of work items (at least 1) and
    // its share, in percent, of the progress range of the run that queued it.
    struct Subtask {
        std::shared_ptr<AbstractTask> task;
        uint64_t items = 1;
        double weight = 0;
    };

    AbstractTask() = default;
    // A copy has the same parameters, item fields and queued steps; it is never inside a run.
    AbstractTask(const AbstractTask& other);
    AbstractTask& operator=(const AbstractTask& other);
    virtual ~AbstractTask();

    // The task's type number and name; 0 and empty for the base.
    virtual int32_t type() const { return 0; }
    // 0 frame, 1 chunk, 2 document.
    virtual int32_t level() const { return 0; }
    virtual std::string name() const { return {}; }
    // One line naming the documented parameters that differ from their defaults:
    // "name = value" entries in name order joined by ", ".
    virtual std::string parameterSummary() const;
    // True when the task, in its current step, can use the GPU.
    virtual bool usesGpu() const { return false; }
    // True for the clean-up step that must run even after an earlier step failed.
    virtual bool isLastSubtask() const { return false; }

    // Frame level. The base runFrame is the subtask loop over runSubtaskFrame; the base
    // runSubtaskFrame calls runFrame. A task that overrides neither gets "Not implemented".
    virtual void runFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    virtual void runSubtaskFrame(const std::shared_ptr<Frame>& frame,
                                 const ProgressCallback& progress);
    virtual bool isApplicableToFrame(const std::shared_ptr<Frame>& /*frame*/) const {
        return false;
    }

    // Chunk level. For a frame-level task the base runChunk runs all frames of the chunk through
    // runFrames (null_chunk for an empty pointer); for any other level it is the subtask loop
    // over runSubtaskChunk.
    virtual void runChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    virtual void runSubtaskChunk(const std::shared_ptr<Chunk>& chunk,
                                 const ProgressCallback& progress);
    // For a frame-level task: true when one frame of the chunk passes isApplicableToFrame.
    // False for a null chunk and for tasks of other levels.
    virtual bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const;

    // Document level: the base runDocument is the subtask loop over runSubtaskDocument.
    virtual void runDocument(const std::shared_ptr<Workspace>& document,
                             const ProgressCallback& progress);
    virtual void runSubtaskDocument(const std::shared_ptr<Workspace>& document,
                                    const ProgressCallback& progress);
    virtual bool isApplicableToDocument(const std::shared_ptr<Workspace>& /*document*/) const {
        return false;
    }

    // Runs runFrame on the chunk's frames whose keys are in the set, in ascending key order
    // (keys without a frame are skipped); frame i of n gets the progress slice
    // [i*100/n, (i+1)*100/n]. A failed frame does not stop the others: with more than one frame
    // each failure is written to the standard error stream as "Error: <message>", and the last
    // one is raised again after all frames. `aborted` ends the run at once. null_chunk for an
    // empty chunk; std::runtime_error "Not implemented" for a task whose level is not 0.
    virtual void runFrames(const std::shared_ptr<Chunk>& chunk,
                           const KeySet& frame_keys,
                           const ProgressCallback& progress);

    // Visits the task's parameters with the four flags of ParamMap (store, documentation, store
    // defaults, relative paths). The base has no parameters.
    virtual void serialize(ParamMap& /*map*/, const char /*flags*/[4]) {}
    void storeParams(ParamMap& map, bool relative_paths, bool store_defaults) const;
    void loadParams(ParamMap& map, bool relative_paths);
    // Every documented parameter with its docstring.
    void storeParamDocs(ParamMap& map) const;

    // The work item of the current step that this object runs, counted from 0, and the number of
    // items of that step; set by the parent's subtask loop before each run (0 and 1 otherwise).
    uint64_t itemIndex() const { return item_index_; }
    void setItemIndex(uint64_t index) { item_index_ = index; }
    uint64_t itemCount() const { return item_count_; }
    void setItemCount(uint64_t count) { item_count_ = count; }
    // Seconds of processing spent on the whole run before this object started.
    double timeElapsed() const { return time_elapsed_; }
    void setTimeElapsed(double seconds) { time_elapsed_ = seconds; }

    // Queues a step at the end of the list; called by a step operation while it runs. A step
    // with no items is not queued. std::runtime_error "Null task" for an empty task.
    void addSubtask(const std::shared_ptr<AbstractTask>& task, uint64_t items, double weight);
    // The steps queued by the current (or last) run of this object.
    const std::vector<Subtask>& subtasks() const { return subtasks_; }

private:
    template <class Target>
    void runSubtaskLoop(const std::shared_ptr<Target>& target,
                        const ProgressCallback& progress,
                        void (AbstractTask::*step)(const std::shared_ptr<Target>&,
                                                   const ProgressCallback&),
                        void (AbstractTask::*entry)(const std::shared_ptr<Target>&,
                                                    const ProgressCallback&));

    uint64_t item_index_ = 0;
    uint64_t item_count_ = 1;
    double time_elapsed_ = 0;
    std::vector<Subtask> subtasks_;
    // True while the subtask loop of this object runs its own step; the base step operations
    // refuse to call back into the loop then, which would recurse without end.
    bool in_step_ = false;
};

}  // namespace quarvel
