#include "document/marker_optimizer.h"

#include "marker_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

using test::markerSceneCalibration;
using test::ringCamera;

// Captures the standard output while it lives.
struct CaptureOut {
    CaptureOut() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~CaptureOut() { std::cout.rdbuf(old); }
    std::ostringstream text;
    std::streambuf* old;
};

MarkerOptimizerImpl observe(const vector3<double>& point, int n) {
    MarkerOptimizerImpl o;
    for (int i = 0; i < n; ++i) {
        CameraTransform camera(ringCamera(i, n), markerSceneCalibration());
        vector2<double> pixel;
        EXPECT_TRUE(camera.project(point, pixel));
        o.cameras.push_back(camera);
        MarkerOptimizerImpl::Projection p;
        p.camera = o.cameras.size() - 1;
        p.point = pixel;
        o.projections.push_back(p);
    }
    o.init();
    return o;
}

TEST(MarkerOptimizerImpl, ConvergesFromAPerturbedStart) {
    const vector3<double> truth(0.3, -0.7, 1.1);
    for (int n : {2, 3, 5}) {
        SCOPED_TRACE(n);
        MarkerOptimizerImpl o = observe(truth, n);
        o.parameters = {truth[0] + 0.4, truth[1] - 0.25, truth[2] + 0.3};
        const double start = o.cost(o.parameters.data());
        EXPECT_GT(start, 1e3);
        EXPECT_TRUE(o.optimize());
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(o.parameters[i], truth[i], 1e-7);
        EXPECT_LT(o.cost(o.parameters.data()), 1e-12);
    }
}

TEST(MarkerOptimizerImpl, NoticesNoiseButStaysClose) {
    const vector3<double> truth(1, 2, -0.5);
    MarkerOptimizerImpl o = observe(truth, 4);
    const double noise[4][2] = {{0.4, -0.3}, {-0.2, 0.5}, {0.1, 0.1}, {-0.4, -0.2}};
    for (int i = 0; i < 4; ++i) o.projections[i].point += vector2<double>(noise[i][0], noise[i][1]);
    o.parameters = {truth[0], truth[1], truth[2]};
    const double at_truth = o.cost(o.parameters.data());
    o.optimize();
    // The least-squares point fits the noisy pixels better than the truth does.
    EXPECT_LT(o.cost(o.parameters.data()), at_truth);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(o.parameters[i], truth[i], 0.01);
}

// Every run makes exactly ten solves with a zero threshold, whatever their outcome: one
// character per trial at verbosity 1.
TEST(MarkerOptimizerImpl, TenTrialsWhateverTheirOutcome) {
    const vector3<double> truth(0, 0, 0.5);
    struct Case {
        const char* name;
        int cameras;
        bool perturbed;
        const char* expected_kinds;
    };
    const Case cases[] = {
        {"converging", 3, true, "x-"},
        {"no observation, no prior: all singular", 0, false, "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerOptimizerImpl o = observe(truth, c.cameras);
        o.parameters = {truth[0] + (c.perturbed ? 0.2 : 1.0), truth[1], truth[2]};
        const std::vector<double> start = o.parameters;
        o.verbosity = 1;
        std::string out;
        {
            CaptureOut capture;
            o.optimize();
            out = capture.text.str();
        }
        ASSERT_EQ(out.rfind("LM sparse: ", 0), 0u) << out;
        const std::string marks = out.substr(11, out.find(' ', 11) - 11);
        EXPECT_EQ(marks.size(), 10u) << out;
        for (char k : marks) EXPECT_NE(std::string(c.expected_kinds).find(k), std::string::npos);
        if (c.cameras == 0) {
            EXPECT_EQ(o.parameters, start);
        }
    }
}

TEST(MarkerOptimizerImpl, VerboseLinesNameEveryTrial) {
    MarkerOptimizerImpl o = observe(vector3<double>(0.1, 0.2, 0.3), 2);
    o.parameters = {0.5, 0.5, 0.5};
    o.verbosity = 2;
    CaptureOut capture;
    o.optimize();
    const std::string out = capture.text.str();
    EXPECT_EQ(out.rfind("LM start, error ", 0), 0u);
    EXPECT_NE(out.find("LM update, error "), std::string::npos);
    EXPECT_NE(out.find(" change "), std::string::npos);
    EXPECT_NE(out.find("LM end, error "), std::string::npos);
    EXPECT_NE(out.find("\nLM sparse: "), std::string::npos);
    std::size_t lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(lines, 1u + 10u + 2u);
}

// A line observation measures only across its line: sliding the point so that its image moves
// along the line leaves the cost alone.
TEST(MarkerOptimizerImpl, LineObservationIgnoresTheAlongDirection) {
    const vector3<double> truth(0.2, 0.1, 0.4);
    MarkerOptimizerImpl o = observe(truth, 1);
    o.projections[0].is_line = true;
    // Image line along the columns (direction (1, 0)): its normal is (0, -1).
    o.projections[0].normal = vector2<double>(0, -1);
    // The camera's x axis moves the image point along the columns only.
    const matrix4x4<double> m = ringCamera(0, 1);
    const vector3<double> x_axis(m(0, 0), m(1, 0), m(2, 0));
    const vector3<double> slid = truth + x_axis * 0.3;
    const double p0[3] = {truth[0], truth[1], truth[2]};
    const double p1[3] = {slid[0], slid[1], slid[2]};
    EXPECT_NEAR(o.cost(p0), 0, 1e-16);
    EXPECT_NEAR(o.cost(p1), 0, 1e-16);
    o.projections[0].is_line = false;
    EXPECT_GT(o.cost(p1), 100);
}

// With one view the ray is free: the pixel residual pulls the point from the prior onto the
// ray, and the prior keeps it from running off along it.
TEST(MarkerOptimizerImpl, PriorHoldsOnlyTheFreeDirection) {
    const vector3<double> seen(0.0, 0.0, 0.0);
    MarkerOptimizerImpl o = observe(seen, 1);
    const vector3<double> prior(0.3, -0.2, 0.25);
    o.prior_point = prior;
    o.use_prior = true;
    o.parameters = {prior[0], prior[1], prior[2]};
    const double w = 1e-10;
    // The prior alone adds 1e-20 times the squared distance.
    const double at_prior = o.cost(o.parameters.data());
    o.projections.clear();
    EXPECT_NEAR(o.cost(o.parameters.data()), 0, 1e-30);
    const double off[3] = {prior[0] + 2, prior[1], prior[2]};
    EXPECT_NEAR(o.cost(off), w * w * 4, 1e-32);
    o = observe(seen, 1);
    o.prior_point = prior;
    o.use_prior = true;
    o.parameters = {prior[0], prior[1], prior[2]};
    EXPECT_GT(at_prior, 1.0);
    o.optimize();
    const vector3<double> result(o.parameters[0], o.parameters[1], o.parameters[2]);
    // On the ray through the origin from the camera centre...
    const vector3<double> centre(10, 0, 4);
    const vector3<double> ray = (seen - centre).normalized();
    const vector3<double> offset = result - centre;
    EXPECT_LT((offset - ray * offset.dot(ray)).norm(), 1e-6);
    // ...reached from the prior mostly across the ray, not along it.
    const vector3<double> foot = centre + ray * (prior - centre).dot(ray);
    const double across = (prior - foot).norm();
    EXPECT_LT((result - prior).norm(), 1.5 * across);
}

TEST(MarkerOptimizerImpl, RefusesAnObservationOfAMissingCamera) {
    MarkerOptimizerImpl o = observe(vector3<double>(0, 0, 0), 2);
    o.projections[1].camera = 2;
    o.parameters = {1, 2, 3};
    try {
        o.optimize();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Marker observation refers to a missing camera");
    }
    EXPECT_EQ(o.parameters, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace quarvel
