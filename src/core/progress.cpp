#include "core/progress.h"

#include <stdexcept>

namespace quarvel {

ProgressAdaptor::ProgressAdaptor(const ProgressCallback& target, double from, double to, bool ask)
    : ProgressAdaptor(&target, from, to, ask) {}

ProgressAdaptor::ProgressAdaptor(const ProgressCallback* target, double from, double to, bool ask)
    : target(target), from(from), to(to), subrangeAccepted(false) {
    if (ask && target) subrangeAccepted = target->setSubrange(from, to);
}

void ProgressAdaptor::progress(double percent) const {
    if (!target) return;
    target->progress(subrangeAccepted ? percent : map(percent));
}

bool ProgressAdaptor::setSubrange(double a, double b) const {
    if (!subrangeAccepted || !target) return false;
    return target->setSubrange(map(a), map(b));
}

void ProgressAdaptor::status(const char* text) const {
    if (target) target->status(text);
}

void ProgressAdaptor::statusString(const std::string& text) const {
    if (target) target->statusString(text);
}

void ProgressAdaptor::check() const {
    if (target) target->check();
}

void WeightedProgress::addPart(const std::string& name, double weight) {
    parts.emplace_back(name, weight);
    totalWeight += weight;
}

ProgressAdaptor WeightedProgress::part(const std::string& name) const {
    // With no weight at all there is nothing to divide; every step gets an empty slice instead
    // of the NaN bounds a division by zero would give.
    const double scale = totalWeight != 0 ? 100 / totalWeight : 0;
    double before = 0;
    for (const auto& [part_name, weight] : parts) {
        if (part_name == name) {
            return ProgressAdaptor(target, before * scale, (before + weight) * scale, false);
        }
        before += weight;
    }
    throw std::runtime_error("Part name not found!");
}

}  // namespace quarvel
