#pragma once

#include <queue>

#include <chrono>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace QOpt {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Vertex {
    float x = 0, y = 0, z = 0;
    uint32_t firstFace = kNone;  // head of the list of faces using this vertex
    uint32_t stamp = 0;          // bumped on every change, so stale heap candidates are skipped
    uint8_t flags = 0;           // bit 0 alive
};

struct Face {
    uint32_t v[3] = {0, 0, 0};
    // next[k]: the next face in the list of vertex v[k]; kNone ends the list.
    uint32_t next[3] = {kNone, kNone, kNone};
    uint8_t flags = 0;  // bit 0 alive
};

// A working triangle mesh for edge collapses: vertices and faces with per-vertex face lists and
// a flat vertex-major matrix of float attributes (colours) that collapses interpolate. Counts
// and indices are 32-bit; callers check that their mesh fits before building one.
class Mesh {
public:
    Mesh(uint32_t vertex_count, uint32_t face_count, uint32_t attribute_count);

    std::vector<Vertex> vertices;
    std::vector<Face> faces;
    uint32_t attributeCount;
    std::vector<float> attributes;

    float* attribute(uint32_t vertex) {
        return attributes.data() + size_t(vertex) * attributeCount;
    }

    // Marks everything alive, then kills each face that repeats a vertex index or names a vertex
    // past the vertex list, and links the live faces into the lists of their corners.
    void buildAdjacency();
    // Removes dead vertices keeping the order of the live ones; face indices and attribute rows
    // follow. Dead faces stay in the face array.
    void compact();
};

// Quadric-error edge collapse over a Mesh. Single-threaded and deterministic: the collapse
// order depends only on the mesh, never on timing (the time slice only splits the work).
class Processor {
public:
    explicit Processor(Mesh& mesh);

    // 3: optimal point of the summed quadric, else best point on the edge, else the better of
    // the end points and the midpoint. The only placement implemented.
    int placement = 3;
    // 1: face planes weighted by area, boundary planes also by the squared edge length.
    int quadricWeighting = 1;
    double boundaryWeight = 1000.0;
    double compactnessThreshold = 0.0;
    double penaltyFactor = 1.0;
    int valenceLimit = 24;
    bool extraSwitch = false;

    uint32_t liveFaces = 0;
    uint32_t liveVertices = 0;

    void initialize();
    // Collapses the cheapest valid edges until at most face_target faces are alive (true), the
    // time slice has passed (true) or no candidate is left (false).
    bool run(uint64_t face_target, double seconds);

private:
    struct Quadric {
        double a[10] = {};  // xx xy xz yy yz zz x y z c
        void addPlane(double nx, double ny, double nz, double d, double w);
        void add(const Quadric& o) {
            for (int i = 0; i < 10; ++i) a[i] += o.a[i];
        }
        double eval(double x, double y, double z) const;
    };
    struct Candidate {
        double cost;
        uint32_t v0, v1, stamp0, stamp1;
        float x, y, z;
        bool operator<(const Candidate& o) const {
            if (cost != o.cost) return cost > o.cost;
            if (v0 != o.v0) return v0 > o.v0;
            return v1 > o.v1;
        }
    };

    void pushCandidate(uint32_t a, uint32_t b);
    void neighbours(uint32_t v, std::vector<uint32_t>& out) const;
    bool collapseValid(uint32_t v0, uint32_t v1, float x, float y, float z);
    void collapse(uint32_t v0, uint32_t v1, float x, float y, float z);
    void relinkFaces(uint32_t v);

    Mesh& mesh_;
    std::vector<Quadric> quadrics_;
    std::priority_queue<Candidate> heap_;
    std::vector<uint32_t> scratch_a_, scratch_b_;
};

}  // namespace QOpt
}  // namespace quarvel
