#include "tasks/task_optimize_cameras_params.h"

namespace quarvel {
namespace {

void addItem(std::string& text, const char* item) {
    if (!text.empty()) text += ", ";
    text += item;
}

// "k1-k4" or "k1-k3" when the first three are set, else each set term on its own.
void addRun(std::string& text, const char* prefix, const bool set[4]) {
    const std::string p(prefix);
    if (set[0] && set[1] && set[2]) {
        addItem(text, (p + (set[3] ? "1-" + p + "4" : "1-" + p + "3")).c_str());
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (set[i]) addItem(text, (p + std::to_string(i + 1)).c_str());
}

}  // namespace

uint32_t TaskOptimizeCamerasParams::fitMask() const {
    const bool flags[13] = {fit_f,
                            fit_cx,
                            fit_cy,
                            fit_b1,
                            fit_b2,
                            fit_k1,
                            fit_k2,
                            fit_k3,
                            fit_k4,
                            fit_p1,
                            fit_p2,
                            fit_p3,
                            fit_p4};
    uint32_t mask = 0;
    for (int i = 0; i < 13; ++i)
        if (flags[i]) mask |= 1u << i;
    if (fit_s1s2) mask |= 0x6000u;
    if (fitExtraTerms) mask |= 0x7ff8000u;
    return mask;
}

std::string TaskOptimizeCamerasParams::parameterSummary() const {
    std::string text;
    if (fit_f) addItem(text, "f");
    if (fit_cx) addItem(text, "cx");
    if (fit_cy) addItem(text, "cy");
    if (fit_b1) addItem(text, "b1");
    if (fit_b2) addItem(text, "b2");
    const bool k[4] = {fit_k1, fit_k2, fit_k3, fit_k4};
    addRun(text, "k", k);
    const bool p[4] = {fit_p1, fit_p2, fit_p3, fit_p4};
    addRun(text, "p", p);
    if (fit_s1s2) addItem(text, "s1s2");
    addItem(text, adaptive_fitting ? "adaptive fitting = 1" : "adaptive fitting = 0");
    return text;
}

void TaskOptimizeCamerasParams::serialize(ParamMap& map, const char flags[4]) {
    const TaskOptimizeCamerasParams d;
    struct Entry {
        const char* key;
        bool TaskOptimizeCamerasParams::*field;
        const char* doc;
    };
    static const Entry entries[] = {
        {"fit_f",
         &TaskOptimizeCamerasParams::fit_f,
         "Enable optimization of focal length coefficient.\n\n:type: bool"},
        {"fit_cx",
         &TaskOptimizeCamerasParams::fit_cx,
         "Enable optimization of X principal point coordinates.\n\n:type: bool"},
        {"fit_cy",
         &TaskOptimizeCamerasParams::fit_cy,
         "Enable optimization of Y principal point coordinates.\n\n:type: bool"},
        {"fit_b1",
         &TaskOptimizeCamerasParams::fit_b1,
         "Enable optimization of aspect ratio.\n\n:type: bool"},
        {"fit_b2",
         &TaskOptimizeCamerasParams::fit_b2,
         "Enable optimization of skew coefficient.\n\n:type: bool"},
        {"fit_k1",
         &TaskOptimizeCamerasParams::fit_k1,
         "Enable optimization of k1 radial distortion coefficient.\n\n:type: bool"},
        {"fit_k2",
         &TaskOptimizeCamerasParams::fit_k2,
         "Enable optimization of k2 radial distortion coefficient.\n\n:type: bool"},
        {"fit_k3",
         &TaskOptimizeCamerasParams::fit_k3,
         "Enable optimization of k3 radial distortion coefficient.\n\n:type: bool"},
        {"fit_k4",
         &TaskOptimizeCamerasParams::fit_k4,
         "Enable optimization of k4 radial distortion coefficient.\n\n:type: bool"},
        {"fit_p1",
         &TaskOptimizeCamerasParams::fit_p1,
         "Enable optimization of p1 tangential distortion coefficient.\n\n:type: bool"},
        {"fit_p2",
         &TaskOptimizeCamerasParams::fit_p2,
         "Enable optimization of p2 tangential distortion coefficient.\n\n:type: bool"},
        {"fit_p3",
         &TaskOptimizeCamerasParams::fit_p3,
         "Enable optimization of p3 tangential distortion coefficient.\n\n:type: bool"},
        {"fit_p4",
         &TaskOptimizeCamerasParams::fit_p4,
         "Enable optimization of p4 tangential distortion coefficient.\n\n:type: bool"},
        {"fit_s1s2", &TaskOptimizeCamerasParams::fit_s1s2, nullptr},
        {"adaptive_fitting",
         &TaskOptimizeCamerasParams::adaptive_fitting,
         "Enable adaptive fitting of distortion coefficients.\n\n:type: bool"},
    };
    for (const Entry& e : entries)
        serializeParam(map, e.key, this->*e.field, d.*e.field, flags, e.doc);
}

}  // namespace quarvel
