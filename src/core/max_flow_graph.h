#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// Minimum s-t cut of a graph whose nodes have at most four neighbours, by the
// Boykov-Kolmogorov augmenting-path algorithm: two search trees grown from the terminals,
// kept across augmentations and repaired by adopting orphans. The four-neighbour limit
// comes from its use on tetrahedralisations (one node per cell, one edge per face) and lets
// every node carry its arcs inline, so the whole graph is one allocation.
//
// Template arguments: arc capacity, terminal capacity and flow total. The graph belongs to
// one thread at a time.
//
// Calling order: construct with the node capacity, addNode, addEdge and the terminal
// weights in any order, maxflow once, then segment per node.
template <typename ArcCap, typename TermCap, typename Flow>
class MaxFlowGraph {
public:
    using ErrorCallback = void (*)(const char* message);

    // Reserves room for node_capacity nodes; edge_count_hint is accepted for callers that
    // know it but unused, since arcs live in the node records. Throws std::bad_alloc.
    MaxFlowGraph(int32_t node_capacity, int32_t edge_count_hint, ErrorCallback error = nullptr);
    ~MaxFlowGraph();
    MaxFlowGraph(const MaxFlowGraph&) = delete;
    MaxFlowGraph& operator=(const MaxFlowGraph&) = delete;

    // Adds count nodes with no arcs and no terminal links and returns the first new index.
    // Throws std::runtime_error when the node capacity would be passed; the graph is then
    // unchanged.
    int32_t addNode(int32_t count = 1);

    // Adds the edge i-j with residual capacities cap (i to j) and reverse_cap (j to i).
    // Throws std::runtime_error for an unknown node or when either node already has four
    // arcs; nothing is added then.
    void addEdge(int32_t i, int32_t j, ArcCap cap, ArcCap reverse_cap);

    // Sets the terminal link of node i; the common part min(source, sink) can never be
    // cut apart and goes straight into the flow total.
    void setTerminalWeights(int32_t i, TermCap source_cap, TermCap sink_cap);
    // Adds to the terminal link of node i, folding in the capacity it already has.
    void addTerminalWeights(int32_t i, TermCap source_cap, TermCap sink_cap);

    // Runs the algorithm and returns the flow total: the terminal amounts counted by the two
    // weight operations plus every augmentation.
    Flow maxflow();

    // 0 when node i ended in the source tree, 1 when in the sink tree or in neither.
    int segment(int32_t i) const;

    int32_t nodeCount() const { return node_count_; }
    int32_t nodeCapacity() const { return node_capacity_; }
    Flow flow() const { return flow_; }

private:
    struct Arc {
        uint32_t head;
        ArcCap residual;
    };
    // Parent marks besides an own arc slot (0..3).
    static constexpr int8_t kNoParent = -1;
    static constexpr int8_t kTerminal = 4;
    static constexpr int8_t kOrphan = 5;
    static constexpr int32_t kNotQueued = -1;

    struct Node {
        Arc arcs[4];
        // Slot of the reverse arc in the head's record, so pushing flow needs no search.
        int8_t reverse_slot[4];
        TermCap terminal;  // > 0 from the source, < 0 (magnitude) to the sink
        int32_t next;      // active queue link; the last node links to itself
        int64_t time_stamp;
        int32_t distance;
        int8_t parent;  // slot, kTerminal, kOrphan or kNoParent
        int8_t arc_count;
        int8_t is_sink;
    };

    class OrphanPool;
    struct OrphanRecord;

    void checkNode(int32_t i, const char* what) const;
    void setActive(int32_t i);
    int32_t nextActive();
    void setOrphanFront(int32_t i);
    void setOrphanRear(int32_t i);
    void augment(int32_t p, int slot);
    template <bool kSinkTree>
    void processOrphan(int32_t i);
    ArcCap& reverseResidual(const Node& n, int slot) {
        return nodes_[n.arcs[slot].head].arcs[n.reverse_slot[slot]].residual;
    }
    template <bool kSinkTree>
    ArcCap adoptingResidual(const Node& n, int slot) {
        return kSinkTree ? n.arcs[slot].residual : reverseResidual(n, slot);
    }

    std::unique_ptr<Node[]> nodes_;
    int32_t node_count_ = 0;
    int32_t node_capacity_ = 0;
    ErrorCallback error_ = nullptr;
    Flow flow_ = 0;
    int32_t queue_first_[2] = {kNotQueued, kNotQueued};
    int32_t queue_last_[2] = {kNotQueued, kNotQueued};
    OrphanPool* pool_ = nullptr;
    OrphanRecord* orphan_first_ = nullptr;
    OrphanRecord* orphan_last_ = nullptr;
    int64_t time_ = 0;
};

extern template class MaxFlowGraph<int32_t, int32_t, int32_t>;
extern template class MaxFlowGraph<int16_t, int16_t, int32_t>;
extern template class MaxFlowGraph<float, float, float>;
extern template class MaxFlowGraph<double, double, double>;

}  // namespace quarvel
