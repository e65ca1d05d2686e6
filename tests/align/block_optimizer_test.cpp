#include "align/block_optimizer.h"

#include "core/exceptions.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace SFM {
namespace {

matrix3x3<double> smallRotation(double a, double b, double c) {
    return rotationFromVector({a, b, c});
}

// World-to-camera rotation of a camera at `centre` looking at the origin (x right, y down,
// z forward).
matrix3x3<double> lookAtOrigin(const vector3<double>& centre) {
    vector3<double> z = centre * (-1.0 / centre.norm());
    vector3<double> up(0, 0, 1);
    vector3<double> x = z.cross(up);
    x = x * (1.0 / x.norm());
    const vector3<double> y = z.cross(x);
    return matrix3x3<double>(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
}

Calibration frameCalibration() {
    Calibration k(kCameraFrame, 1000, 800);
    k.f = 1000;
    k.cx = 3;
    k.cy = -2;
    k.brown.k1 = 0.01;
    return k;
}

// A block of `cameras` cameras on a circle around `pointCount` points near the origin, every
// point seen in every photo. One station per camera, one shared sensor and a fixed antenna.
CameraBlock syntheticBlock(int cameras, int pointCount, std::uint32_t seed) {
    CameraBlock b;
    Sensor sensor;
    sensor.calibration = frameCalibration();
    sensor.initialized = true;
    // The only sensor is its rig's master: its plane is the camera's own.
    sensor.planeRotationFixed = true;
    sensor.imageRegion[0] = 0;
    sensor.imageRegion[1] = 0;
    sensor.imageRegion[2] = 1000;
    sensor.imageRegion[3] = 800;
    b.sensors.push_back(sensor);
    Antenna antenna;
    antenna.fixed = true;
    b.antennas.push_back(antenna);
    for (int i = 0; i < cameras; ++i) {
        const double a = 2 * M_PI * i / cameras;
        Station st;
        st.center = {10 * std::cos(a), 10 * std::sin(a), 2.0 + 0.3 * i};
        st.positioned = true;
        b.stations.push_back(st);
        Camera c;
        c.rotation = lookAtOrigin(st.center);
        c.stationIndex = static_cast<std::uint64_t>(i);
        c.antennaIndex = 0;
        c.key = i;
        c.aligned = true;
        b.cameras.push_back(c);
        Image m;
        m.cameraIndex = static_cast<std::uint64_t>(i);
        m.sensorIndex = 0;
        m.key = i;
        b.images.push_back(m);
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    const Calibration k = frameCalibration();
    b.ofs.push_back(0);
    for (int p = 0; p < pointCount; ++p) {
        const vector3<double> X(u(rng), u(rng), u(rng));
        for (int i = 0; i < cameras; ++i) {
            const vector3<double> q = b.cameras[i].rotation * (X - b.stations[i].center);
            const vector2<double> px = k.project(q);
            Obs o;
            o.image = static_cast<std::uint32_t>(i);
            o.track = static_cast<std::uint32_t>(p);
            o.x = static_cast<float>(px[0]);
            o.y = static_cast<float>(px[1]);
            b.obs.push_back(o);
        }
        b.tracks.push_back({static_cast<std::uint32_t>(p)});
        b.ofs.push_back(b.obs.size());
        Point pt;
        pt.position = X;
        pt.track = static_cast<std::uint32_t>(p);
        pt.flags = kPointValid;
        b.points.push_back(pt);
    }
    return b;
}

// Re-derives the observations from the block's current geometry, so that the geometry is an
// exact solution (float pixels aside).
void reproject(CameraBlock& b) {
    for (std::size_t t = 0; t + 1 < b.ofs.size(); ++t) {
        for (std::uint64_t id = b.ofs[t]; id < b.ofs[t + 1]; ++id) {
            Obs& o = b.obs[id];
            const Image& m = b.images[o.image];
            const Camera& c = b.cameras[m.cameraIndex];
            const vector3<double> q =
                c.rotation * (b.points[t].position - b.stations[c.stationIndex].center);
            const vector2<double> px = b.sensors[m.sensorIndex].calibration.project(q);
            o.x = static_cast<float>(px[0]);
            o.y = static_cast<float>(px[1]);
        }
    }
}

BlockOptimizer::Settings quietSettings(int iterations) {
    BlockOptimizer::Settings s;
    s.verbosity = 0;
    s.maxIterations = iterations;
    s.tolerance = 1e-12;
    return s;
}

// Global parameter offset of every block in a step vector.
std::vector<std::size_t> blockOffsets(const BlockOptimizer& o) {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (std::size_t b = 0; b < o.blockCountA() + o.blockCountB(); ++b) {
        offsets.push_back(at);
        at += o.blockSize(b);
    }
    offsets.push_back(at);
    return offsets;
}

// Residuals of a term (A term when point is SIZE_MAX) after applying a step to copies.
std::vector<double> residualsAfterStep(const BlockOptimizer& o,
                                       const CameraBlock& block,
                                       const std::vector<double>& step,
                                       std::size_t point,
                                       std::size_t term,
                                       std::size_t m) {
    CameraBlock copyBlock = block;
    BlockOptimizer copy = o;
    copy.aligner = &copyBlock;
    copy.applyStep(step.data());
    std::vector<double> r(m);
    if (point == SIZE_MAX) {
        copy.evaluateA(term, nullptr, r.data(), nullptr);
    } else {
        copy.evaluateB(point, term, nullptr, r.data(), nullptr);
    }
    return r;
}

// Checks a term's analytic Jacobian against central differences of its residuals.
void checkJacobian(const BlockOptimizer& o,
                   const CameraBlock& block,
                   std::size_t point,
                   std::size_t term) {
    std::vector<std::size_t> blocks;
    std::size_t m = 0;
    if (point == SIZE_MAX) {
        o.termBlocksA(term, blocks);
        m = o.residualCountA(term);
    } else {
        o.termBlocksB(point, term, blocks);
        m = o.residualCountB(point, term);
    }
    std::size_t columns = 0;
    for (std::size_t b : blocks) columns += o.blockSize(b);
    std::vector<double> jac(columns * m, std::nan(""));
    std::vector<double> res(m, std::nan(""));
    double cost = std::nan("");
    if (point == SIZE_MAX) {
        o.evaluateA(term, &cost, res.data(), jac.data());
    } else {
        o.evaluateB(point, term, &cost, res.data(), jac.data());
    }
    double sum = 0;
    for (double r : res) {
        ASSERT_TRUE(std::isfinite(r));
        sum += r * r;
    }
    EXPECT_NEAR(cost, 0.5 * sum, 1e-9 * (1 + sum));

    const std::vector<std::size_t> offsets = blockOffsets(o);
    const std::size_t total = offsets.back();
    std::size_t col = 0;
    for (std::size_t b : blocks) {
        for (std::size_t k = 0; k < o.blockSize(b); ++k, ++col) {
            std::vector<double> step(total, 0.0);
            const double h = 1e-6;
            step[offsets[b] + k] = h;
            const auto plus = residualsAfterStep(o, block, step, point, term, m);
            step[offsets[b] + k] = -h;
            const auto minus = residualsAfterStep(o, block, step, point, term, m);
            for (std::size_t r = 0; r < m; ++r) {
                const double numeric = -(plus[r] - minus[r]) / (2 * h);
                const double analytic = jac[col * m + r];
                EXPECT_NEAR(analytic, numeric, 1e-4 * (1 + std::abs(numeric)))
                    << "term " << term << " point " << point << " block " << b << " param " << k
                    << " residual " << r;
            }
        }
    }
}

// Every kind of block free and every kind of term present, at a generic configuration.
struct RichProblem {
    CameraBlock block;
    BlockOptimizer optimizer{nullptr};

    RichProblem() {
        BlockOptimizer& o = optimizer;
        o.aligner = &block;
        o.settings = quietSettings(5);
        TransformProxy& t = o.proxies.transform;
        t.rotation = smallRotation(0.1, -0.2, 0.3);
        t.derivatives.update(t.rotation);
        t.translation = {1, 2, 3};
        t.scale = 1.3;

        AntennaProxy a;
        a.setPose(smallRotation(0.02, 0.01, -0.03), {0.1, -0.2, 0.05});
        o.proxies.antennas.push_back(a);

        Calibration k = frameCalibration();
        SensorProxy s(k, 0x1 | 0x2 | 0x4 | 0x20 | 0x200 | 0x2000);
        s.offset.setPose(smallRotation(0.01, 0.02, 0.0), {0.05, 0.0, -0.02});
        o.proxies.sensors.push_back(s);

        StationProxy s0;
        s0.position = {10, 0, 2};
        StationProxy s1;
        s1.position = {0, 10, 3};
        s1.setDistanceConstraint(true, s0.position);
        o.proxies.stations = {s0, s1};

        for (int i = 0; i < 2; ++i) {
            CameraProxy c;
            c.setRotation(lookAtOrigin(o.proxies.stations[i].position) *
                          smallRotation(0.01 * i, 0.02, -0.01));
            c.antenna = 0;
            c.station = i;
            o.proxies.cameras.push_back(c);
            ImageProxy m;
            m.camera = i;
            m.sensor = 0;
            m.rollingShutter = RollingShutter(vector3<double>(0.001, -0.002, 0.0015),
                                              vector3<double>(0.01, 0.02, -0.01));
            o.proxies.images.push_back(m);
        }
        ControlPointProxy c0;
        c0.position = {0.5, -0.3, 0.2};
        ControlPointProxy c1;
        c1.position = {-0.4, 0.6, -0.1};
        ControlPointProxy c2;
        c2.position = vector3<double>(0.3, 0.2, 0.9) * (1 / std::sqrt(0.94));
        c2.atInfinity = true;
        o.proxies.controlPoints = {c0, c1, c2};

        // Aligner side: two images, one finite tie point and one tie direction.
        block.images.resize(2);
        o.imageIndex = {0, 1};
        Point finite;
        finite.position = {0.2, 0.1, -0.3};
        finite.track = 0;
        finite.flags = kPointValid;
        Point line;
        line.position = vector3<double>(-0.6, 0.7, 0.2) * (1 / std::sqrt(0.89));
        line.track = 1;
        line.isDirection = true;
        line.flags = kPointValid;
        block.points = {finite, line};
        block.tracks = {{0}, {1}};
        block.ofs = {0, 2, 4};
        for (int t = 0; t < 2; ++t) {
            for (std::uint32_t i = 0; i < 2; ++i) {
                Obs obs;
                obs.image = i;
                obs.track = static_cast<std::uint32_t>(t);
                obs.x = 480.0f + 10 * t;
                obs.y = 390.0f - 40.0f * i;
                obs.size = i == 0 ? 0.0f : 2.0f;
                block.obs.push_back(obs);
            }
        }
        o.points = {{0}};
        o.lines = {{1}};

        BlockOptimizer::AntennaReference ar;
        ar.antenna = 0;
        ar.referenceOffset = {0.12, -0.18, 0.0};
        ar.referenceRotation = smallRotation(0.0, 0.03, 0.01);
        ar.offsetWeights = {10, 20, 30};
        ar.angleWeights = {1, 2, 3};
        o.antennaReferences.push_back(ar);

        BlockOptimizer::SensorReference sr;
        sr.sensor = 0;
        sr.referenceValues = k;
        sr.referenceValues.f = 990;
        sr.weights = Calibration();
        sr.weights.f = 0.5;
        sr.weights.cx = 2;
        sr.weights.cy = 3;
        sr.weights.brown.k1 = 100;
        sr.weights.brown.p1 = 200;
        sr.weights.brown.s1 = 7;
        o.sensorReferences.push_back(sr);

        matrix3x3<double> w(2, 0.1, 0, 0.1, 3, 0.2, 0, 0.2, 4);
        o.cameraReferences.push_back({0, {12, 3, 5}, w});
        o.cameraReferences.push_back({1, {-1, 14, 7}, w});
        for (int convention = 1; convention <= 2; ++convention) {
            BlockOptimizer::RotationReference rr;
            rr.camera = convention - 1;
            rr.convention = convention;
            rr.angles[0] = 30;
            rr.angles[1] = -10;
            rr.angles[2] = 5;
            rr.angleWeights[0] = 1;
            rr.angleWeights[1] = 2;
            rr.angleWeights[2] = 0.5;
            rr.frame = smallRotation(0.2, 0.1, -0.1);
            o.rotationReferences.push_back(rr);
        }
        o.controlPointReferences.push_back({0, {2, 1, 4}, w});
        for (int cp = 0; cp < 3; ++cp) {
            for (int i = 0; i < 2; ++i) {
                BlockOptimizer::Projection pr;
                pr.image = i;
                pr.controlPoint = cp;
                pr.x = 500.0f + 7 * cp;
                pr.y = 400.0f - 9 * i;
                pr.weight = 0.7;
                o.controlPointProjections.push_back(pr);
            }
        }
        o.scalebars.push_back({0, 1, 0, 0, 1.5, 3.0});
        o.scalebars.push_back({0, 1, 1, 1, 14.0, 2.0});
        o.scalebars.push_back({1, 0, 1, 0, 9.0, 1.0});
        o.buildParameterBlocks();
    }
};

TEST(BlockOptimizer, AnalyticJacobiansMatchDifferencesForEveryTermKind) {
    RichProblem problem;
    const BlockOptimizer& o = problem.optimizer;
    // Transform, antenna, sensor, two stations, two cameras, two images, three control points.
    ASSERT_EQ(o.blockCountA(), 12u);
    ASSERT_EQ(o.blockCountB(), 2u);
    std::vector<std::size_t> terms;
    o.termsA(terms);
    ASSERT_EQ(terms.size(), 1u + 1 + 2 + 2 + 1 + 6 + 3);
    for (std::size_t t : terms) checkJacobian(o, problem.block, SIZE_MAX, t);
    for (std::size_t p = 0; p < o.blockCountB(); ++p) {
        std::vector<std::size_t> obs;
        o.termsB(p, obs);
        ASSERT_EQ(obs.size(), 2u);
        for (std::size_t id : obs) checkJacobian(o, problem.block, p, id);
    }
}

TEST(BlockOptimizer, RobustLossesKeepTheGradientOfTheirCost) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        RichProblem problem;
        problem.optimizer.settings.lossKind = kind;
        problem.optimizer.settings.lossScale = 0.5;
        checkJacobian(problem.optimizer, problem.block, 0, 0);
        checkJacobian(problem.optimizer, problem.block, 1, 3);
    }
}

TEST(BlockOptimizer, HuberCostOfAnErrorOfTwoIsOneAndAHalf) {
    // One camera with an error of exactly 2 px (weight 1) in x.
    RichProblem problem;
    BlockOptimizer& o = problem.optimizer;
    double e0[2];
    o.evaluateB(0, 0, nullptr, e0, nullptr);
    const double norm = std::hypot(e0[0], e0[1]);
    ASSERT_GT(norm, 0);
    // Scale the weight so that the weighted error is 2.
    o.settings.projectionWeight = 2.0 / norm;
    o.settings.lossKind = 1;
    o.settings.lossScale = 1.0;
    double cost = 0;
    double r[2];
    o.evaluateB(0, 0, &cost, r, nullptr);
    EXPECT_NEAR(cost, 1.5, 1e-9);
    EXPECT_NEAR(std::hypot(r[0], r[1]), 2.0 * std::sqrt(0.75), 1e-9);
}

TEST(BlockOptimizer, CostMatchesTermsAndLeavesParametersUnchanged) {
    RichProblem problem;
    BlockOptimizer& o = problem.optimizer;
    std::vector<std::size_t> terms;
    o.termsA(terms);
    double sum = 0;
    for (std::size_t t : terms) {
        double c = 0;
        o.evaluateA(t, &c, nullptr, nullptr);
        sum += c;
    }
    for (std::size_t p = 0; p < o.blockCountB(); ++p) {
        std::vector<std::size_t> ids;
        o.termsB(p, ids);
        for (std::size_t id : ids) {
            double c = 0;
            o.evaluateB(p, id, &c, nullptr, nullptr);
            sum += c;
        }
    }
    EXPECT_NEAR(o.cost(nullptr), sum, 1e-9 * sum);

    const std::size_t total = blockOffsets(o).back();
    std::vector<double> step(total);
    for (std::size_t i = 0; i < total; ++i) step[i] = 1e-3 * std::sin(1.0 + i);
    const CameraBlock before = problem.block;
    const BlockOptimizer::Proxies proxies_before = o.proxies;
    const double stepped = o.cost(step.data());
    EXPECT_EQ(problem.block.points[0].position, before.points[0].position);
    EXPECT_EQ(o.proxies.cameras[1].rotation, proxies_before.cameras[1].rotation);
    EXPECT_EQ(o.proxies.stations[1].position, proxies_before.stations[1].position);
    o.applyStep(step.data());
    EXPECT_NEAR(o.cost(nullptr), stepped, 1e-9 * stepped);
    // The station on its sphere keeps its radius.
    EXPECT_NEAR((o.proxies.stations[1].position - o.proxies.stations[1].centre).norm(),
                o.proxies.stations[1].radius,
                1e-12);
}

// A frame camera cannot see a point on its own plane or behind it; the error must say so with a
// large finite value, never the mirrored projection nor the overflow of a division by depth.
TEST(BlockOptimizer, ReprojectionErrorOfPointsTheCameraCannotSee) {
    Sensor sensor;
    sensor.calibration = frameCalibration();
    Camera camera;
    camera.rotation = matrix3x3<double>::identityMatrix();
    Station station;
    const vector2<double> principal(503, 398);
    struct Case {
        const char* name;
        vector3<double> point;
        bool seen;
    };
    const Case cases[] = {
        {"in front", {0.01, -0.02, 2.0}, true},
        {"on the camera plane", {0.3, 0.2, 0.0}, false},
        {"behind on the axis", {0.0, 0.0, -3.0}, false},
        {"just behind", {1e-3, 1e-3, -1e-300}, false},
        {"overflowing depth", {1.0, 1.0, 1e-310}, false},
        {"at the centre", {0.0, 0.0, 0.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vector2<double> e =
            reprojectionError(c.point, principal, false, RollingShutter(), camera, sensor, station);
        ASSERT_TRUE(std::isfinite(e[0]) && std::isfinite(e[1])) << e[0] << " " << e[1];
        if (c.seen) {
            EXPECT_LT(e.norm(), 50.0);
        } else {
            // More than any point inside the 1000 x 800 image could be off.
            EXPECT_GT(e.norm(), 1800.0);
        }
    }
}

// The same inside the optimiser: tie point and control point terms of a point behind a camera
// have finite residuals, cost and Jacobian, and the residual outweighs any in-image error.
TEST(BlockOptimizer, TermsOfPointsBehindACameraStayFinite) {
    RichProblem problem;
    BlockOptimizer& o = problem.optimizer;
    const vector3<double> station = o.proxies.stations[0].position;
    const vector3<double> behind = station * (1.0 + 20.0 / station.norm());
    problem.block.points[0].position = behind;
    o.proxies.controlPoints[0].position = behind;
    auto expectFinite = [](const std::vector<double>& values) {
        for (double v : values) ASSERT_TRUE(std::isfinite(v));
    };
    std::vector<std::size_t> ids;
    o.termsB(0, ids);
    ASSERT_FALSE(ids.empty());
    for (std::size_t lossKind = 0; lossKind < 3; ++lossKind) {
        SCOPED_TRACE(lossKind);
        o.settings.lossKind = static_cast<int>(lossKind);
        o.settings.lossScale = 2.0;
        std::vector<std::size_t> blocks;
        o.termBlocksB(0, ids[0], blocks);
        std::size_t columns = 0;
        for (std::size_t b : blocks) columns += o.blockSize(b);
        std::vector<double> jac(2 * columns, std::nan("")), res(2, std::nan(""));
        double cost = std::nan("");
        o.evaluateB(0, ids[0], &cost, res.data(), jac.data());
        expectFinite(res);
        expectFinite(jac);
        ASSERT_TRUE(std::isfinite(cost));
        if (lossKind == 0) {
            EXPECT_GT(std::hypot(res[0], res[1]), 1800.0 * o.settings.projectionWeight);
        }
    }
    o.settings.lossKind = 0;
    std::vector<std::size_t> terms;
    o.termsA(terms);
    for (std::size_t t : terms) {
        std::vector<std::size_t> blocks;
        o.termBlocksA(t, blocks);
        std::size_t columns = 0;
        for (std::size_t b : blocks) columns += o.blockSize(b);
        const std::size_t m = o.residualCountA(t);
        std::vector<double> jac(m * columns, std::nan("")), res(m, std::nan(""));
        double cost = std::nan("");
        o.evaluateA(t, &cost, res.data(), jac.data());
        expectFinite(res);
        expectFinite(jac);
        ASSERT_TRUE(std::isfinite(cost));
    }
    EXPECT_TRUE(std::isfinite(o.cost(nullptr)));
}

TEST(BlockOptimizer, ParameterBlocksFollowStations) {
    BlockOptimizer o(nullptr);
    o.proxies.transform.rotationFixed = o.proxies.transform.translationFixed = true;
    o.proxies.sensors.emplace_back(frameCalibration(), 1);
    o.proxies.stations.resize(2);
    for (int i = 1; i >= 0; --i) {
        CameraProxy c;
        c.station = i;
        o.proxies.cameras.push_back(c);
        ImageProxy m;
        m.camera = 1 - i;
        m.sensor = 0;
        o.proxies.images.push_back(m);
    }
    o.proxies.controlPoints.resize(1);
    o.buildParameterBlocks();
    using P = std::pair<std::int32_t, std::int64_t>;
    const std::vector<P> expected = {
        {0, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 0}};
    EXPECT_EQ(o.parameterBlocks, expected);
    EXPECT_EQ(o.blockSize(0), 1u);  // only the scale is free
    EXPECT_EQ(o.proxies.cameras[1].block, 3);
}

TEST(BlockOptimizer, SensorOfSphericalCameraGetsNoFreeCoefficients) {
    Calibration k(kCameraSpherical, 2000, 1000);
    SensorProxy s(k, 0x7ff);
    EXPECT_EQ(s.fitMask, 0);
    SensorProxy frame(frameCalibration(), 1 << 16);
    EXPECT_TRUE(frame.calibration.ebnerEnabled);
}

TEST(BlockOptimizer, RotationReferenceWrapsEveryAngle) {
    RichProblem problem;
    BlockOptimizer& o = problem.optimizer;
    // Reference angles one full turn away from the measured ones in each component but the
    // second, which asin keeps in range: every error comes back small.
    for (int convention = 1; convention <= 2; ++convention) {
        SCOPED_TRACE(convention);
        BlockOptimizer::RotationReference& rr = o.rotationReferences[convention - 1];
        const CameraProxy& camera = o.proxies.cameras[rr.camera];
        const matrix3x3<double> W = rr.frame * o.proxies.transform.rotation *
                                    camera.rotation.transposedCopy() *
                                    o.proxies.antennas[camera.antenna].rotation;
        const vector3<double> a = convention == 1 ? yprFromRotation(W) : opkFromRotation(W);
        rr.angles[0] = a[0] + 360 - 1;
        rr.angles[1] = a[1] + 2;
        rr.angles[2] = a[2] - 360 + 3;
        double r[3];
        o.evaluateA(o.antennaReferences.size() + o.sensorReferences.size() +
                        o.cameraReferences.size() + (convention - 1),
                    nullptr,
                    r,
                    nullptr);
        EXPECT_NEAR(-r[0], 1 * rr.angleWeights[0], 1e-9);
        EXPECT_NEAR(-r[1], -2 * rr.angleWeights[1], 1e-9);
        EXPECT_NEAR(-r[2], -3 * rr.angleWeights[2], 1e-9);
    }
}

TEST(BlockOptimizer, CoincidentScalebarEndsGiveZeroColumns) {
    RichProblem problem;
    BlockOptimizer& o = problem.optimizer;
    o.proxies.controlPoints[1].position = o.proxies.controlPoints[0].position;
    const std::size_t term = o.antennaReferences.size() + o.sensorReferences.size() +
                             o.cameraReferences.size() + o.rotationReferences.size() +
                             o.controlPointReferences.size() + o.controlPointProjections.size();
    std::vector<std::size_t> blocks;
    o.termBlocksA(term, blocks);
    std::size_t columns = 0;
    for (std::size_t b : blocks) columns += o.blockSize(b);
    std::vector<double> jac(columns, std::nan(""));
    double r = 0;
    double cost = 0;
    o.evaluateA(term, &cost, &r, jac.data());
    EXPECT_DOUBLE_EQ(r, 1.5 * 3.0);
    for (std::size_t i = 0; i < columns; ++i) EXPECT_TRUE(std::isfinite(jac[i])) << i;
    // Rotation, scale, translation of the transform, then the two control points.
    ASSERT_EQ(columns, 7u + 3 + 3);
    for (std::size_t i = 7; i < columns; ++i) EXPECT_EQ(jac[i], 0.0);
}

TEST(BlockOptimizer, CompressedAndDirectionStepsHoldTheirInvariants) {
    for (double distance : {1e-3, 1.0, 1e3, 1e6}) {
        vector3<double> v = vector3<double>(0.3, -0.5, 0.8) * distance;
        const vector3<double> before = v;
        const double zero[3] = {0, 0, 0};
        applyCompressedStep(v, zero);
        EXPECT_NEAR((v - before).norm(), 0.0, 1e-9 * distance) << distance;
    }
    vector3<double> d(3, 4, 12);
    applyDirectionStep(d, 0, 0);
    EXPECT_NEAR(d.norm(), 1.0, 1e-15);
    EXPECT_NEAR(d[0], 3.0 / 13, 1e-15);
    // A huge step lands far away but finite.
    vector3<double> far(1, 0, 0);
    const double huge[3] = {1e9, 0, 0};
    applyCompressedStep(far, huge);
    EXPECT_TRUE(std::isfinite(far.norm()));
    EXPECT_GT(far[0], 1e6);

    StationProxy s;
    s.position = {1, 0, 0};
    s.setDistanceConstraint(true, {0, 0, 0});
    const double onto_centre[2] = {0, 0};
    s.position = {0, 0, 0};
    s.applyStep(onto_centre);
    EXPECT_EQ(s.position, vector3<double>(0, 0, 0));
}

TEST(BlockOptimizer, RunRecoversPerturbedBlockUpToTheGauge) {
    CameraBlock truth = syntheticBlock(8, 60, 7);
    CameraBlock b = truth;
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0, 1);
    for (std::size_t i = 1; i < b.cameras.size(); ++i) {
        b.cameras[i].rotation =
            b.cameras[i].rotation * smallRotation(0.005 * n(rng), 0.005 * n(rng), 0.005 * n(rng));
        b.stations[i].center += vector3<double>(n(rng), n(rng), n(rng)) * 0.05;
    }
    for (Point& p : b.points) p.position += vector3<double>(n(rng), n(rng), n(rng)) * 0.02;

    BlockOptimizer o(&b);
    ASSERT_TRUE(o.run(quietSettings(30), nullptr));
    // Station 0 and camera 0 are held; the last station keeps its perturbed distance from
    // station 0, which fixes the scale of the solution.
    const vector3<double> c0 = truth.stations[0].center;
    const double ratio =
        (b.stations.back().center - c0).norm() / (truth.stations.back().center - c0).norm();
    for (std::size_t i = 0; i < b.stations.size(); ++i) {
        const vector3<double> expected = c0 + (truth.stations[i].center - c0) * ratio;
        EXPECT_NEAR((b.stations[i].center - expected).norm(), 0.0, 1e-4) << i;
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(b.cameras[i].rotation[k], truth.cameras[i].rotation[k], 1e-5);
        }
    }
    EXPECT_LT(b.sigma0, 1e-3);
}

TEST(BlockOptimizer, RunWithoutIterationsGivesSigmaAndCalibrationCovariance) {
    CameraBlock b = syntheticBlock(6, 40, 11);
    b.sensors[0].fitFlags = 0x1 | 0x2 | 0x4;
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0, 0.5);
    for (Obs& o : b.obs) {
        o.x += static_cast<float>(n(rng));
        o.y += static_cast<float>(n(rng));
    }
    const CameraBlock before = b;
    BlockOptimizer o(&b);
    BlockOptimizer::Settings s = quietSettings(0);
    s.computeCovariance = true;
    ASSERT_TRUE(o.run(s, nullptr));
    EXPECT_GT(b.sigma0, 0.3);
    EXPECT_LT(b.sigma0, 0.8);
    EXPECT_EQ(b.cameras[3].rotation, before.cameras[3].rotation);
    ASSERT_EQ(b.sensors[0].covarianceParams, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(b.sensors[0].covariance.size(), 9u);
    for (int i = 0; i < 3; ++i) EXPECT_GT(b.sensors[0].covariance[i * 4], 0.0);
    EXPECT_NEAR(b.sensors[0].covariance[1],
                b.sensors[0].covariance[3],
                1e-9 * std::abs(b.sensors[0].covariance[1]));
}

TEST(BlockOptimizer, CamerasWithoutValidStationAreLeftOut) {
    CameraBlock b = syntheticBlock(6, 30, 13);
    b.cameras[2].stationIndex = 99;
    b.cameras[4].antennaIndex = 5;
    const CameraBlock before = b;
    BlockOptimizer o(&b);
    ASSERT_TRUE(o.run(quietSettings(3), nullptr));
    EXPECT_EQ(o.cameraIndex[2], -1);
    EXPECT_EQ(o.cameraIndex[4], -1);
    EXPECT_EQ(o.imageIndex[2], -1);
    EXPECT_EQ(b.cameras[2].rotation, before.cameras[2].rotation);
    std::vector<std::size_t> ids;
    o.termsB(0, ids);
    EXPECT_EQ(ids.size(), 4u);
}

TEST(BlockOptimizer, NoAlignedCameraLeavesTheBlockAlone) {
    CameraBlock b = syntheticBlock(4, 10, 1);
    for (Camera& c : b.cameras) c.aligned = false;
    const CameraBlock before = b;
    BlockOptimizer o(&b);
    EXPECT_FALSE(o.run(quietSettings(5), nullptr));
    EXPECT_FALSE(o.estimateTransform(quietSettings(5), nullptr));
    EXPECT_EQ(b.points[3].position, before.points[3].position);
    EXPECT_EQ(b.sigma0, 0.0);
}

TEST(BlockOptimizer, TermsOfCorruptTracksRaise) {
    CameraBlock b = syntheticBlock(3, 5, 2);
    BlockOptimizer o(&b);
    ASSERT_TRUE(o.run(quietSettings(0), nullptr));
    b.points[1].track = 77;
    std::vector<std::size_t> ids;
    EXPECT_THROW(o.termsB(1, ids), memory_error);
    o.points[2].index = 1000;
    EXPECT_THROW(o.termsB(2, ids), memory_error);
}

TEST(BlockOptimizer, EstimateTransformFitsTheSimilarityToCameraReferences) {
    CameraBlock b = syntheticBlock(6, 10, 17);
    const matrix3x3<double> R = smallRotation(0.3, -0.1, 0.7);
    const vector3<double> T(100, -50, 20);
    const double s = 2.5;
    for (Camera& c : b.cameras) {
        c.hasLocationReference = true;
        // The antenna has no lever arm: the reference is the transformed centre.
        c.referenceLocation = R * (b.stations[c.stationIndex].center * s) + T;
        c.locationWeight = matrix3x3<double>::identityMatrix();
    }
    b.hasChunkRotation = b.hasChunkTranslation = b.hasChunkScale = true;
    b.chunkRotation = smallRotation(0.25, -0.05, 0.6);
    b.chunkTranslation = {90, -40, 25};
    b.chunkScale = 2.0;
    const CameraBlock before = b;
    BlockOptimizer o(&b);
    ASSERT_TRUE(o.estimateTransform(quietSettings(50), nullptr));
    EXPECT_NEAR(b.chunkScale, s, 1e-8);
    EXPECT_NEAR((b.chunkTranslation - T).norm(), 0.0, 1e-6);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(b.chunkRotation[k], R[k], 1e-9);
    EXPECT_EQ(b.stations[2].center, before.stations[2].center);
    EXPECT_EQ(b.cameras[2].rotation, before.cameras[2].rotation);
}

TEST(BlockOptimizer, SensorReferenceRevertsTheCoefficientsItDoesNotKeep) {
    // The observations come from a calibration with a real k1 and cx; the block starts without
    // them and with only f free. Every coefficient freed for the run either stays in the mask
    // or goes back exactly to its initial value.
    CameraBlock b = syntheticBlock(8, 80, 19);
    b.sensors[0].calibration.brown.k1 = 0.05;
    b.sensors[0].calibration.cx = 8;
    reproject(b);
    b.sensors[0].calibration.brown.k1 = 0;
    b.sensors[0].calibration.cx = 0;
    b.sensors[0].fitFlags = 0x1;
    const Calibration initial = b.sensors[0].calibration;
    BlockOptimizer o(&b);
    BlockOptimizer::Settings s = quietSettings(30);
    s.fitSensorReference = true;
    ASSERT_TRUE(o.run(s, nullptr));
    const Sensor& sensor = b.sensors[0];
    const Calibration& fitted = o.proxies.sensors[0].calibration;
    EXPECT_EQ(o.proxies.sensors[0].fitMask, 0x7ff);
    EXPECT_EQ(sensor.fitFlags & 0x1u, 0x1u);
    EXPECT_EQ(sensor.fitFlags & ~0x7ffu, 0u);
    // Paired coefficients are kept together.
    EXPECT_EQ((sensor.fitFlags >> 1) & 1, (sensor.fitFlags >> 2) & 1);
    EXPECT_EQ((sensor.fitFlags >> 9) & 1, (sensor.fitFlags >> 10) & 1);
    const double Calibration::*plain[] = {
        &Calibration::f, &Calibration::cx, &Calibration::cy, &Calibration::b1, &Calibration::b2};
    for (int i = 0; i < 5; ++i) {
        const double expected = (sensor.fitFlags >> i) & 1 ? fitted.*plain[i] : initial.*plain[i];
        EXPECT_EQ(sensor.calibration.*plain[i], expected) << i;
    }
    const double BrownCorrection::*radial[] = {&BrownCorrection::k1,
                                               &BrownCorrection::k2,
                                               &BrownCorrection::k3,
                                               &BrownCorrection::k4,
                                               &BrownCorrection::p1,
                                               &BrownCorrection::p2};
    for (int i = 0; i < 6; ++i) {
        const double expected =
            (sensor.fitFlags >> (5 + i)) & 1 ? fitted.brown.*radial[i] : initial.brown.*radial[i];
        EXPECT_EQ(sensor.calibration.brown.*radial[i], expected) << i;
    }
}

TEST(BlockOptimizer, SensorReferenceOnFreeCoefficientsChangesNothingButTheFit) {
    CameraBlock b = syntheticBlock(8, 80, 23);
    b.sensors[0].calibration.brown.k1 = 0.05;
    reproject(b);
    b.sensors[0].calibration.brown.k1 = 0.02;
    b.sensors[0].fitFlags = 0x7ff;
    BlockOptimizer o(&b);
    BlockOptimizer::Settings s = quietSettings(30);
    s.fitSensorReference = true;
    ASSERT_TRUE(o.run(s, nullptr));
    EXPECT_EQ(b.sensors[0].fitFlags, 0x7ffu);
    // The prior on coefficients that were free already is negligible: k1 is found.
    EXPECT_NEAR(b.sensors[0].calibration.brown.k1, 0.05, 1e-3);
    EXPECT_LT(b.sigma0, 1e-2);
}

}  // namespace
}  // namespace SFM
}  // namespace quarvel

namespace quarvel {
namespace SFM {
namespace {

// Observations of a block whose photos were read out row by row while the cameras moved: the
// row an observation lands on decides its time, so each is found by a few fixed-point rounds.
void reprojectRollingShutter(CameraBlock& b) {
    for (std::size_t t = 0; t + 1 < b.ofs.size(); ++t) {
        for (std::uint64_t id = b.ofs[t]; id < b.ofs[t + 1]; ++id) {
            Obs& o = b.obs[id];
            const Image& m = b.images[o.image];
            const Camera& c = b.cameras[m.cameraIndex];
            const Calibration& k = b.sensors[m.sensorIndex].calibration;
            const vector3<double> q =
                c.rotation * (b.points[t].position - b.stations[c.stationIndex].center);
            vector2<double> px = k.project(q);
            for (int round = 0; round < 20; ++round) {
                const double time = RollingShutter::rowTime(k.height, px[1]);
                px = k.project(m.rollingShutter.rotation(time) * (q - m.rollingShutter.O * time));
            }
            o.x = static_cast<float>(px[0]);
            o.y = static_cast<float>(px[1]);
        }
    }
}

TEST(BlockOptimizer, RollingShutterRatesAreRecovered) {
    CameraBlock b = syntheticBlock(8, 150, 29);
    std::vector<RollingShutter> truth;
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        const double s = 1.0 + 0.1 * static_cast<double>(i);
        b.images[i].rollingShutter = RollingShutter(vector3<double>(0.002 * s, -0.001, 0.0005),
                                                    vector3<double>(0.03, 0.01 * s, -0.005));
        b.images[i].rollingShutterFixed[0] = b.images[i].rollingShutterFixed[1] = false;
        truth.push_back(b.images[i].rollingShutter);
    }
    reprojectRollingShutter(b);
    for (Image& m : b.images) m.rollingShutter = RollingShutter();
    BlockOptimizer o(&b);
    BlockOptimizer::Settings s = quietSettings(40);
    s.fitRollingShutter = true;
    ASSERT_TRUE(o.run(s, nullptr));
    EXPECT_LT(b.sigma0, 1e-3);
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        EXPECT_NEAR((b.images[i].rollingShutter.r - truth[i].r).norm(), 0.0, 2e-5) << i;
        EXPECT_NEAR((b.images[i].rollingShutter.O - truth[i].O).norm(), 0.0, 5e-4) << i;
    }
    // Without fitting the rates stay as they were and the error stays large.
    CameraBlock held = syntheticBlock(8, 150, 29);
    for (std::size_t i = 0; i < held.images.size(); ++i) held.images[i].rollingShutter = truth[i];
    reprojectRollingShutter(held);
    for (Image& m : held.images) {
        m.rollingShutter = RollingShutter();
        m.rollingShutterFixed[0] = m.rollingShutterFixed[1] = false;
    }
    BlockOptimizer fixed_rates(&held);
    ASSERT_TRUE(fixed_rates.run(quietSettings(40), nullptr));
    EXPECT_TRUE(held.images[0].rollingShutter.isZero());
    EXPECT_GT(held.sigma0, 0.1);
}

}  // namespace
}  // namespace SFM
}  // namespace quarvel

namespace quarvel {
namespace SFM {
namespace {

// Markers measured in a world frame (rotated, scaled, shifted) and seen in the photos: the chunk
// transform follows from them alone, and an adjustment keeps the markers on their references.
TEST(BlockOptimizer, MarkerReferencesPlaceTheBlock) {
    CameraBlock b = syntheticBlock(6, 40, 31);
    const matrix3x3<double> R = smallRotation(0.1, -0.3, 1.2);
    const vector3<double> t(1000, 2000, 50);
    const double s = 3.0;
    const vector3<double> markers[4] = {
        {1, 1, 0}, {-1.5, 0.5, 0.3}, {0.2, -1.8, -0.4}, {1.2, -0.6, 1.1}};
    for (const vector3<double>& X : markers) {
        ControlPoint cp;
        for (std::size_t i = 0; i < b.images.size(); ++i) {
            const Camera& c = b.cameras[i];
            const vector2<double> px = b.sensors[0].calibration.project(
                c.rotation * (X - b.stations[c.stationIndex].center));
            cp.projections.push_back({i, px, 1.0});
        }
        cp.hasReference = true;
        cp.referenceLocation = R * X * s + t;
        cp.locationWeight = matrix3x3<double>::identityMatrix() * 100.0;
        b.controlPoints.push_back(cp);
    }
    b.estimateChunkTransform();
    ASSERT_TRUE(b.hasChunkTranslation && b.hasChunkRotation && b.hasChunkScale);
    EXPECT_NEAR(b.chunkScale, s, 1e-6);
    EXPECT_NEAR((b.chunkTranslation - t).norm(), 0.0, 1e-4);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(b.chunkRotation[k], R[k], 1e-7);

    // Three markers on one line leave the rotation about it free: no transform from them.
    CameraBlock line = syntheticBlock(6, 10, 31);
    for (int k = 0; k < 3; ++k) {
        ControlPoint cp = b.controlPoints[0];
        cp.position = vector3<double>(k, k, k);
        cp.triangulated = true;
        cp.projections.clear();
        cp.referenceLocation = vector3<double>(k, k, k) * 2.0;
        line.controlPoints.push_back(cp);
    }
    line.estimateChunkTransform();
    EXPECT_FALSE(line.hasChunkRotation);

    // With the transform complete the adjustment ties the markers to their references.
    BlockOptimizer o(&b);
    ASSERT_TRUE(o.run(quietSettings(10), nullptr));
    EXPECT_EQ(o.controlPointReferences.size(), 4u);
    EXPECT_EQ(o.controlPointProjections.size(), 4u * b.images.size());
    for (const ControlPoint& cp : b.controlPoints) {
        const vector3<double> world =
            b.chunkRotation * cp.position * b.chunkScale + b.chunkTranslation;
        EXPECT_NEAR((world - cp.referenceLocation).norm(), 0.0, 1e-3);
    }
}

}  // namespace
}  // namespace SFM
}  // namespace quarvel
