#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// The progress interface every long operation takes by const reference. A default-constructed
// object is the silent callback. Contract for implementations:
// - progress() and check() throw `aborted` once the user has cancelled; progress() ends with a
//   check(). Pausing blocks inside progress(), never inside check().
// - setSubrange(from, to) returns true only when the implementation maps every later progress(p)
//   into [from, to] itself; otherwise it returns false and changes nothing.
// - Percent values are never clamped; values outside 0..100 must be accepted.
// - Calls arrive from several threads at once, so implementations lock their own state.
// Status texts are UTF-8.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;

    virtual void progress(double /*percent*/) const {}
    virtual bool setSubrange(double /*from*/, double /*to*/) const { return false; }
    virtual void status(const char* /*text*/) const {}
    virtual void statusString(const std::string& text) const { status(text.c_str()); }
    virtual void check() const {}
};

// Gives a sub-step its own 0 to 100 inside the slice [from, to] of a target callback. The target
// is not owned and must outlive the adaptor. Subclasses may add members behind these fields.
// Holds no changing state, so it may be shared among threads as far as its target may.
class ProgressAdaptor : public ProgressCallback {
public:
    // When ask is true the target is offered [from, to] as its subrange once; if it accepts, the
    // target maps progress itself and this adaptor passes percentages through unchanged.
    ProgressAdaptor(const ProgressCallback& target, double from, double to, bool ask = false);
    ProgressAdaptor(const ProgressCallback* target, double from, double to, bool ask = false);

    void progress(double percent) const override;
    bool setSubrange(double from, double to) const override;
    void status(const char* text) const override;
    void statusString(const std::string& text) const override;
    void check() const override;

    // The percentage of the target that the sub-step's percent maps to; never clamped.
    double map(double percent) const { return ((to - from) * percent) / 100 + from; }

    const ProgressCallback* target;
    double from;
    double to;
    bool subrangeAccepted;
};

// Divides one callback among named steps in proportion to their weights. All parts are added
// before the first part() call; weights may be 0. Not thread-safe while being filled.
struct WeightedProgress {
    explicit WeightedProgress(const ProgressCallback& target) : target(&target) {}
    explicit WeightedProgress(const ProgressCallback* target) : target(target) {}

    void addPart(const std::string& name, double weight);
    // The adaptor of the first part with this name; its slice starts where the weights of the
    // earlier parts end. When all weights are 0 every slice is empty. Throws std::runtime_error
    // "Part name not found!" for a name never added.
    ProgressAdaptor part(const std::string& name) const;

    const ProgressCallback* target;
    std::vector<std::pair<std::string, double>> parts;
    double totalWeight = 0;
};

}  // namespace quarvel
