#include "camera/lens_calib.h"

#include "camera/chessboard_corners.h"
#include "core/exceptions.h"
#include "core/rotation.h"
#include "core/solver_verbosity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

Calibration trueCamera() {
    Calibration c(kCameraFrame, 640, 480);
    c.f = 600;
    c.cx = 5;
    c.cy = -3;
    c.brown.k1 = -0.06;
    return c;
}

struct Detection {
    std::vector<vector2<double>> image;
    std::vector<vector2<double>> grid;
};

Detection detect(const typed_image<unsigned char>& photo, int border = 10) {
    Detection d;
    detectChessboardCorners(photo.data,
                            static_cast<long>(photo.stride),
                            static_cast<int>(photo.width),
                            static_cast<int>(photo.height),
                            border,
                            d.image,
                            d.grid);
    return d;
}

std::vector<vector3<double>> boardPoints(const std::vector<vector2<double>>& grid) {
    std::vector<vector3<double>> out;
    for (const auto& g : grid) out.push_back({g[0], g[1], 0});
    return out;
}

TEST(ChessboardCorners, FindsALatticeOfSaddlesOnARenderedBoard) {
    const Calibration c = trueCamera();
    typed_image<unsigned char> photo;
    renderSyntheticBoard(photo, c, 48, 0.3, 0.2);
    const Detection d = detect(photo);
    ASSERT_GT(d.image.size(), 40u);
    ASSERT_EQ(d.image.size(), d.grid.size());
    // Every lattice point has col + row even, and the seed sits at the origin.
    bool has_origin = false;
    for (const auto& g : d.grid) {
        EXPECT_EQ((static_cast<int>(g[0]) + static_cast<int>(g[1])) % 2, 0);
        has_origin = has_origin || (g[0] == 0 && g[1] == 0);
    }
    EXPECT_TRUE(has_origin);
    // Grid neighbours (±1, ±1) are about one square (48 px here) apart.
    int neighbours = 0;
    for (std::size_t i = 0; i < d.grid.size(); ++i)
        for (std::size_t j = 0; j < d.grid.size(); ++j)
            if (d.grid[j][0] == d.grid[i][0] + 1 && d.grid[j][1] == d.grid[i][1] + 1) {
                const double dist = (d.image[j] - d.image[i]).norm();
                EXPECT_GT(dist, 30);
                EXPECT_LT(dist, 70);
                ++neighbours;
            }
    EXPECT_GT(neighbours, 20);
}

// Timings are diagnostics: silent unless the diagnostic level is raised, then one line.
TEST(ChessboardCorners, TimingLineOnlyAtARaisedDiagnosticLevel) {
    typed_image<unsigned char> flat(120, 90, 1);
    for (std::size_t i = 0; i < 120 * 90; ++i) flat.data[i] = 90;
    const int level = solverVerbosity();
    setSolverVerbosity(0);
    testing::internal::CaptureStdout();
    detect(flat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    setSolverVerbosity(1);
    testing::internal::CaptureStdout();
    detect(flat);
    const std::string text = testing::internal::GetCapturedStdout();
    setSolverVerbosity(level);
    EXPECT_EQ(text.rfind("corners hessian: ", 0), 0u) << text;
    EXPECT_NE(text.find(" refine: "), std::string::npos) << text;
}

TEST(ChessboardCorners, UniformImageGivesNothing) {
    typed_image<unsigned char> flat(200, 150, 1);
    for (std::size_t i = 0; i < 200 * 150; ++i) flat.data[i] = 90;
    const Detection d = detect(flat);
    EXPECT_TRUE(d.image.empty());
    EXPECT_TRUE(d.grid.empty());
}

// A border below the refinement's reach used to read outside the image; it is raised instead,
// so corners next to the edge are simply not searched.
TEST(ChessboardCorners, SmallBorderIsClampedToTheRefinementReach) {
    const Calibration c = trueCamera();
    typed_image<unsigned char> photo;
    renderSyntheticBoard(photo, c, 40, 0.0, 0.0);
    for (int border : {-5, 0, 4}) {
        SCOPED_TRACE("border " + std::to_string(border));
        const Detection d = detect(photo, border);
        ASSERT_FALSE(d.image.empty());
        for (const auto& p : d.image) {
            EXPECT_GE(p[0], 5 - 2.5);
            EXPECT_GE(p[1], 5 - 2.5);
            EXPECT_LE(p[0], 640 - 5 + 2.5);
            EXPECT_LE(p[1], 480 - 5 + 2.5);
        }
    }
}

TEST(ChessboardCorners, RefinementsLeaveOutOfReachPointsAlone) {
    std::vector<float> image(50 * 40, 1.0f);
    std::vector<vector2<double>> points = {{1, 1}, {49, 20}, {-3, 5}, {25, 39}};
    const std::vector<vector2<double>> before = points;
    refineCornersBicubic(image.data(), 50, 40, 0, points);
    EXPECT_EQ(points, before);
    refineSaddleNewton(image.data(), 50, 40, 0, points);
    EXPECT_EQ(points, before);
}

TEST(ChessboardCorners, SaddleNewtonFindsAnExactSaddle) {
    // I = (x - 20.3)(y - 15.6): a saddle at (20.3, 15.6).
    std::vector<float> image(40 * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image[y * 40 + x] = static_cast<float>((x - 20.3) * (y - 15.6));
    std::vector<vector2<double>> points = {{21, 15}};
    refineSaddleNewton(image.data(), 40, 30, 3, points);
    EXPECT_NEAR(points[0][0], 20.3, 1e-4);
    EXPECT_NEAR(points[0][1], 15.6, 1e-4);
}

// Photos rendered through a known camera give back its intrinsics.
TEST(LensCalib, RecoversIntrinsicsFromRenderedBoards) {
    const Calibration truth = trueCamera();
    const double poses[][2] = {{0.3, 0.45}, {2.0, 0.5}, {3.6, 0.4}, {5.0, 0.55}};
    std::vector<Detection> detections;
    for (const auto& pose : poses) {
        typed_image<unsigned char> photo;
        renderSyntheticBoard(photo, truth, 40, pose[0], pose[1]);
        detections.push_back(detect(photo));
        ASSERT_GT(detections.back().image.size(), 20u);
    }
    LensCalib::Settings settings;
    settings.fitCx = settings.fitCy = true;
    settings.fitK1 = true;
    settings.width = 640;
    settings.height = 480;
    settings.cameraType = kCameraFrame;
    LensCalib calib(static_cast<int>(detections.size()), settings);
    for (std::size_t i = 0; i < detections.size(); ++i)
        ASSERT_TRUE(calib.setImage(
            static_cast<int>(i), detections[i].image, boardPoints(detections[i].grid)));
    ASSERT_TRUE(calib.calibrate());
    Calibration result;
    ASSERT_TRUE(calib.getCalibration(result));
    EXPECT_NEAR(result.f, truth.f, 3.0);
    EXPECT_NEAR(result.cx, truth.cx, 1.5);
    EXPECT_NEAR(result.cy, truth.cy, 1.5);
    EXPECT_NEAR(result.brown.k1, truth.brown.k1, 0.01);
    EXPECT_EQ(result.b1, 0.0);

    Calibration::Covariance covariance;
    ASSERT_TRUE(calib.getParameters(covariance));
    EXPECT_EQ(covariance.params, (std::vector<int>{0, 1, 2, 5}));
    ASSERT_EQ(covariance.coeffs.size(), 16u);
    for (int i = 0; i < 4; ++i) EXPECT_GT(covariance.coeffs[i * 5], 0.0);

    // Each pose puts the board in front of the camera and reprojects its inliers closely.
    for (int i = 0; i < static_cast<int>(detections.size()); ++i) {
        double r[3], t[3];
        ASSERT_TRUE(calib.getPose(i, r, t));
        std::vector<char> inliers;
        ASSERT_TRUE(calib.getInliers(i, inliers));
        ASSERT_EQ(inliers.size(), detections[i].image.size());
        const matrix3x3<double> rot = rotationFromVector({r[0], r[1], r[2]});
        int used = 0;
        for (std::size_t k = 0; k < inliers.size(); ++k) {
            if (!inliers[k]) continue;
            ++used;
            const vector3<double> b(detections[i].grid[k][0], detections[i].grid[k][1], 0);
            const vector3<double> xc = rot * b + vector3<double>(t[0], t[1], t[2]);
            EXPECT_GT(xc[2], 0);
            const vector2<double> p = result.project(xc) - vector2<double>(0.5, 0.5);
            EXPECT_LT((p - detections[i].image[k]).norm(), 0.5);
        }
        EXPECT_GT(used, static_cast<int>(inliers.size()) * 3 / 4);
    }
}

TEST(LensCalib, RecoversAFisheyeCamera) {
    Calibration truth(kCameraFisheye, 640, 480);
    truth.f = 330;
    truth.cx = -4;
    truth.cy = 2;
    truth.brown.k1 = 0.02;
    const double poses[][2] = {{0.5, 0.4}, {2.2, 0.5}, {3.9, 0.45}, {5.3, 0.3}};
    LensCalib::Settings settings;
    settings.fitCx = settings.fitCy = true;
    settings.fitK1 = true;
    settings.width = 640;
    settings.height = 480;
    settings.cameraType = kCameraFisheye;
    LensCalib calib(4, settings);
    for (int i = 0; i < 4; ++i) {
        typed_image<unsigned char> photo;
        renderSyntheticBoard(photo, truth, 40, poses[i][0], poses[i][1]);
        const Detection d = detect(photo);
        ASSERT_GT(d.image.size(), 20u);
        ASSERT_TRUE(calib.setImage(i, d.image, boardPoints(d.grid)));
    }
    ASSERT_TRUE(calib.calibrate());
    Calibration result;
    calib.getCalibration(result);
    EXPECT_EQ(result.type, kCameraFisheye);
    EXPECT_NEAR(result.f, truth.f, 2.0);
    EXPECT_NEAR(result.cx, truth.cx, 1.5);
    EXPECT_NEAR(result.cy, truth.cy, 1.5);
    EXPECT_NEAR(result.brown.k1, truth.brown.k1, 0.01);
}

TEST(LensCalib, RefusesTooLittleInput) {
    LensCalib::Settings settings;
    settings.width = 100;
    settings.height = 100;
    const std::vector<vector2<double>> four_image = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    const std::vector<vector3<double>> four_board = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    {
        LensCalib two(2, settings);
        two.setImage(0, four_image, four_board);
        two.setImage(1, four_image, four_board);
        EXPECT_FALSE(two.calibrate());
    }
    {
        LensCalib three(3, settings);
        three.setImage(0, four_image, four_board);
        three.setImage(1, four_image, four_board);
        three.setImage(2,
                       {four_image.begin(), four_image.begin() + 3},
                       {four_board.begin(), four_board.begin() + 3});
        EXPECT_FALSE(three.calibrate());
        EXPECT_FALSE(three.setImage(3, four_image, four_board));
        EXPECT_FALSE(three.setImage(-1, four_image, four_board));
        double r[3], t[3];
        EXPECT_FALSE(three.getPose(3, r, t));
    }
}

// Three photos of four points each is the smallest input that calibrates.
TEST(LensCalib, SmallestInputCalibratesTheFocalLength) {
    Calibration truth(kCameraFrame, 400, 300);
    truth.f = 500;
    truth.brown.k1 = 0;
    LensCalib::Settings settings;
    settings.width = 400;
    settings.height = 300;
    LensCalib calib(3, settings);
    const std::vector<vector3<double>> board = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    const vector3<double> rotations[] = {{0.5, 0.1, 0}, {-0.3, 0.45, 0.2}, {0.2, -0.5, -0.1}};
    for (int i = 0; i < 3; ++i) {
        const matrix3x3<double> r = rotationFromVector(rotations[i]);
        std::vector<vector2<double>> image;
        for (const auto& b : board) {
            const vector2<double> p = truth.project(r * b + vector3<double>(-1, -1, 8));
            image.push_back(p - vector2<double>(0.5, 0.5));  // detector convention
        }
        ASSERT_TRUE(calib.setImage(i, image, board));
    }
    ASSERT_TRUE(calib.calibrate());
    Calibration result;
    calib.getCalibration(result);
    EXPECT_NEAR(result.f, 500, 1e-3);
    EXPECT_EQ(result.cx, 0.0);
    Calibration::Covariance covariance;
    calib.getParameters(covariance);
    EXPECT_EQ(covariance.params, std::vector<int>{0});
}

// The all-around types have no intrinsic derivatives: refused with a message instead of fitting
// with undefined columns.
TEST(LensCalib, RefusesAllAroundCameraTypes) {
    for (int type : {4, 5, 6, 7}) {
        LensCalib::Settings settings;
        settings.width = 100;
        settings.height = 100;
        settings.cameraType = type;
        LensCalib calib(3, settings);
        try {
            calib.calibrate();
            ADD_FAILURE() << "type " << type << " was accepted";
        } catch (const permanent_error& e) {
            EXPECT_NE(std::string(e.what()).find("Lens calibration supports frame and fisheye"),
                      std::string::npos);
            EXPECT_NE(std::string(e.what()).find(cameraTypeName(type)), std::string::npos);
        }
    }
}

TEST(LensCalib, InitIntrinsicsFromExactHomographies) {
    // Three fronto-tilted views of a 5 x 5 board through a pinhole with fx 800, fy 780.
    const double fx = 800, fy = 780, cx = 319.5, cy = 239.5;
    std::vector<vector3<double>> board;
    std::vector<vector2<double>> image;
    std::vector<int> counts;
    const vector3<double> rotations[] = {{0.4, 0.1, 0}, {-0.2, 0.5, 0.3}, {0.3, -0.4, -0.2}};
    for (const auto& rv : rotations) {
        const matrix3x3<double> r = rotationFromVector(rv);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                const vector3<double> b(i - 2.0, j - 2.0, 0);
                const vector3<double> x = r * b + vector3<double>(0, 0, 12);
                board.push_back(b);
                image.push_back({cx + fx * x[0] / x[2], cy + fy * x[1] / x[2]});
            }
        counts.push_back(25);
    }
    double k[9];
    initIntrinsics(board.data(), image.data(), counts.data(), 3, 640, 480, k);
    EXPECT_NEAR(k[0], fx, 1e-3);
    EXPECT_NEAR(k[4], fy, 1e-3);
    EXPECT_EQ(k[2], cx);
    EXPECT_EQ(k[5], cy);
    EXPECT_EQ(k[1], 0.0);
}

TEST(LensCalib, MultiplyAtB) {
    const double a[] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const double b[] = {1, 0, 0, 1, 1, 1};  // 3 x 2
    double out[4];
    multiplyAtB(a, 2, b, 2, 3, out, 2);
    EXPECT_EQ(out[0], 1 + 5);
    EXPECT_EQ(out[1], 3 + 5);
    EXPECT_EQ(out[2], 2 + 6);
    EXPECT_EQ(out[3], 4 + 6);
}

}  // namespace
}  // namespace quarvel
