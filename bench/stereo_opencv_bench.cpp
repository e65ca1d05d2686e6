// The processor semi-global matcher against OpenCV's StereoSGBM on the same rendered
// 2000 x 1500 pair, 256 disparities, the same strips and the same path count (8 paths: OpenCV's
// MODE_HH; 4 paths: MODE_HH4). Prints the time ratio own / OpenCV (at or below 1 is the aim)
// and megapixel-disparities per second. OpenCV serves this benchmark only.

#include "stereo_bench_pair.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace quarvel;

double megaDisparities() {
    return double(bench::kPairWidth) * bench::kPairHeight * bench::kDisparities / 1e6;
}

void BM_Own(benchmark::State& state) {
    const auto& pair = bench::benchPair();
    StereoCpu cpu(bench::benchParams(static_cast<int>(state.range(0))));
    std::vector<float> disparity(pair.truth.size()), cost(pair.truth.size());
    for (auto _ : state) bench::matchOwn(cpu, disparity, cost);
    const double accurate = bench::visibleWithinOne(disparity);
    state.counters["MPdisp/s"] =
        benchmark::Counter(megaDisparities(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["within1"] = accurate;
}

void BM_OpenCV(benchmark::State& state) {
    const auto& pair = bench::benchPair();
    const int paths = static_cast<int>(state.range(0));
    const cv::Mat left(bench::kPairHeight, bench::kPairWidth, CV_8UC1, pair.left.data);
    const cv::Mat right(bench::kPairHeight, bench::kPairWidth, CV_8UC1, pair.right.data);
    // Block size 5 and OpenCV's recommended penalties for one channel.
    const int block = 5;
    auto sgbm =
        cv::StereoSGBM::create(0,
                               bench::kDisparities,
                               block,
                               8 * block * block,
                               32 * block * block,
                               1,
                               63,
                               0,
                               0,
                               0,
                               paths == 8 ? cv::StereoSGBM::MODE_HH : cv::StereoSGBM::MODE_HH4);
    cv::Mat disparity;
    std::vector<float> all(pair.truth.size(), kInvalidDisparity);
    for (auto _ : state) {
        for (int y0 = 0; y0 < bench::kPairHeight; y0 += bench::kStripHeight) {
            const cv::Range rows(y0, y0 + bench::kStripHeight);
            sgbm->compute(left.rowRange(rows), right.rowRange(rows), disparity);
            state.PauseTiming();
            for (int y = 0; y < disparity.rows; ++y) {
                for (int x = 0; x < disparity.cols; ++x) {
                    const short d = disparity.at<short>(y, x);
                    all[static_cast<std::size_t>(y0 + y) * bench::kPairWidth + x] =
                        d >= 0 ? d / 16.0f : kInvalidDisparity;
                }
            }
            state.ResumeTiming();
        }
    }
    const double accurate = bench::visibleWithinOne(all);
    state.counters["MPdisp/s"] =
        benchmark::Counter(megaDisparities(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["within1"] = accurate;
}

// Keeps the real time of every run so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        for (const char* paths : {"4", "8"}) {
            const auto own =
                times_.find(std::string("BM_Own/") + paths + "/iterations:2/real_time");
            const auto cv =
                times_.find(std::string("BM_OpenCV/") + paths + "/iterations:2/real_time");
            if (own == times_.end() || cv == times_.end()) continue;
            std::printf("%s paths: own / OpenCV time ratio %.3f (own %.0f ms, OpenCV %.0f ms)\n",
                        paths,
                        own->second / cv->second,
                        own->second,
                        cv->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_Own)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_OpenCV)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
