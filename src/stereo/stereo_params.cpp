#include "stereo/stereo_params.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace quarvel {

bool StereoParams::dump(std::uint64_t width, std::uint64_t height, const std::string& path) const {
    // Written beside the target and moved into place, so a failed run leaves no partial file.
    const std::string temporary = path + ".tmp";
    std::ofstream out(temporary);
    if (!out.is_open()) return false;
    // Floats are widened to double so the default stream format prints them as a user typed them.
    out << "photo_l:          " << photo_l << std::endl;
    out << "photo_r:          " << photo_r << std::endl;
    out << "width:            " << width << std::endl;
    out << "height:           " << height << std::endl;
    out << "disp_min:         " << disp_min << std::endl;
    out << "disp_num:         " << disp_num << std::endl;
    out << "p1:               " << p1 << std::endl;
    out << "p2:               " << p2 << std::endl;
    out << "filter_threshold: " << static_cast<double>(filter_threshold) << std::endl;
    out << "holes_threshold:  " << static_cast<double>(holes_threshold) << std::endl;
    out << "sigma_depth:      " << static_cast<double>(sigma_depth) << std::endl;
    out << "sigma_space:      " << static_cast<double>(sigma_space) << std::endl;
    const bool written = static_cast<bool>(out);
    out.close();
    if (written && !out.fail() && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

void StereoProgressAdaptor::progress(double percent) const {
    if (target) target(from + (to - from) * percent / 100.0);
}

std::function<void(double)> StereoProgressAdaptor::callback() const {
    StereoProgressAdaptor copy = *this;
    return [copy](double percent) { copy.progress(percent); };
}

double stereoClock() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration_cast<std::chrono::microseconds>(clock::now().time_since_epoch())
               .count() *
           1e-6;
}

void addElapsed(double& total, double startSeconds) {
    const double elapsed = stereoClock() - startSeconds;
    if (elapsed > 0.0) total += elapsed;
}

std::size_t stereoSampleSize(int type) {
    static const std::size_t sizes[] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
    return type >= 1 && type <= 11 ? sizes[type - 1] : 0;
}

}  // namespace quarvel
