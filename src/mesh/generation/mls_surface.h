#pragma once

#include "core/vector.h"
#include "mesh/generation/mls_point.h"

#include <vector>

namespace quarvel {

class MlsSupportTree;

// A moving-least-squares surface over oriented points with radii: at a position it weighs the
// points whose support reaches it with a compactly supported kernel and fits a local plane.
// Every operation takes the query position and a caller-owned neighbour list, which it refills,
// and returns false (outputs unchanged) where no plane can be fitted: no neighbour, or outside
// the domain. Points and tree are not owned and must outlive the surface. Read-only after
// construction: any number of threads may evaluate at once, each with its own neighbour list.
class MlsSurface {
public:
    MlsSurface(const std::vector<MlsPoint>& points, const MlsSupportTree& tree);
    virtual ~MlsSurface();

    int maxProjectionIterations = 20;
    // Kernel support = point radius x filterScale.
    float filterScale = 4.0f;
    // Sets the scale of the projection's stop threshold; set by the owner.
    float averagePointSpacing = 0;
    // The projection stops once a step is shorter than averagePointSpacing x projectionAccuracy.
    float projectionAccuracy = 0.0001f;
    // A position with fewer neighbours lies outside the domain.
    int domainMinNeighbours = 4;
    // Domain radius of a point = its radius x filterScale x domainRadiusScale.
    float domainRadiusScale = 2.0f;
    // 1: a ball per point; otherwise an ellipsoid stretched along the point's normal.
    float domainNormalScale = 1.0f;

    // Bounding box of the point positions (min at FLT_MAX, max at -FLT_MAX for no points).
    vector3<float> boundsMin;
    vector3<float> boundsMax;

    // The value of the plane fitted at x, n.x + d, and its normal n.
    virtual bool signedDistance(const vector3<float>& x,
                                std::vector<MlsNeighbour>& neighbours,
                                float& value,
                                vector3<float>& normal) const = 0;
    virtual bool signedDistance(const vector3<float>& x,
                                std::vector<MlsNeighbour>& neighbours,
                                float& value) const = 0;
    virtual bool normalAt(const vector3<float>& x,
                          std::vector<MlsNeighbour>& neighbours,
                          vector3<float>& normal) const = 0;
    // Moves x onto the surface; normal may be null.
    virtual bool project(const vector3<float>& x,
                         std::vector<MlsNeighbour>& neighbours,
                         vector3<float>& projected,
                         vector3<float>* normal) const = 0;
    // Whether x lies in the domain, judged from its neighbour list as filled for x.
    virtual bool inDomain(const vector3<float>& x,
                          const std::vector<MlsNeighbour>& neighbours) const;

    // The plane n.p + d = 0 of the surface at x: through the weighted centroid of the
    // neighbours, with their weighted mean normal (n = 0 where the normals cancel).
    bool fit(const vector3<float>& x,
             std::vector<MlsNeighbour>& neighbours,
             vector3<float>& n,
             float& d) const;
    // Fills the weight fields of every neighbour, with the kernel of support radius x filterScale.
    void computeWeights(const vector3<float>& x,
                        std::vector<MlsNeighbour>& neighbours,
                        bool withGradients) const;
    void computeWeights(const vector3<float>& x,
                        std::vector<MlsNeighbour>& neighbours,
                        bool withGradients,
                        float scale) const;

    static void boundingBox(const std::vector<MlsPoint>& points,
                            vector3<float>& min,
                            vector3<float>& max);
    // Mean radius of the points; 0 for none.
    static float averageRadius(const std::vector<MlsPoint>& points);

protected:
    const std::vector<MlsPoint>* points_;
    const MlsSupportTree* tree_;
};

// The simple point-set surface: the signed distance of a position is its distance to the plane
// fitted there.
class SPSS : public MlsSurface {
public:
    using MlsSurface::MlsSurface;

    bool signedDistance(const vector3<float>& x,
                        std::vector<MlsNeighbour>& neighbours,
                        float& value,
                        vector3<float>& normal) const override;
    bool signedDistance(const vector3<float>& x,
                        std::vector<MlsNeighbour>& neighbours,
                        float& value) const override;
    bool normalAt(const vector3<float>& x,
                  std::vector<MlsNeighbour>& neighbours,
                  vector3<float>& normal) const override;
    // Iterates: fit the plane at the current estimate q, move q to the projection of x (not of
    // q) onto it; stops after maxProjectionIterations or when a step is short enough.
    bool project(const vector3<float>& x,
                 std::vector<MlsNeighbour>& neighbours,
                 vector3<float>& projected,
                 vector3<float>* normal) const override;
};

}  // namespace quarvel
