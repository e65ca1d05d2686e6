#include "core/max_flow_graph.h"

#include <stdexcept>
#include <string>

namespace quarvel {

namespace {

// A distance larger than any tree can have; marks a candidate parent cut off from its root.
constexpr int32_t kInfiniteDistance = 1000000000;
constexpr int kOrphanBlockSize = 128;

}  // namespace

template <typename ArcCap, typename TermCap, typename Flow>
struct MaxFlowGraph<ArcCap, TermCap, Flow>::OrphanRecord {
    int32_t node;
    OrphanRecord* next;
};

// Orphan records come from blocks of 128 that are kept for the whole run and recycled
// through a free list, so adoption allocates only when the orphan list outgrows every
// earlier peak.
template <typename ArcCap, typename TermCap, typename Flow>
class MaxFlowGraph<ArcCap, TermCap, Flow>::OrphanPool {
public:
    explicit OrphanPool(ErrorCallback error) : error_(error) {}
    OrphanPool(const OrphanPool&) = delete;
    OrphanPool& operator=(const OrphanPool&) = delete;

    OrphanRecord* take() {
        if (!free_) {
            blocks_.push_back(std::make_unique<OrphanRecord[]>(kOrphanBlockSize));
            OrphanRecord* block = blocks_.back().get();
            for (int k = 0; k < kOrphanBlockSize; ++k) {
                block[k].next = k + 1 < kOrphanBlockSize ? &block[k + 1] : nullptr;
            }
            free_ = block;
        }
        OrphanRecord* record = free_;
        free_ = record->next;
        return record;
    }
    void give(OrphanRecord* record) {
        record->next = free_;
        free_ = record;
    }

private:
    ErrorCallback error_;
    std::vector<std::unique_ptr<OrphanRecord[]>> blocks_;
    OrphanRecord* free_ = nullptr;
};

template <typename ArcCap, typename TermCap, typename Flow>
MaxFlowGraph<ArcCap, TermCap, Flow>::MaxFlowGraph(int32_t node_capacity,
                                                  int32_t /*edge_count_hint*/,
                                                  ErrorCallback error)
    : node_capacity_(node_capacity < 0 ? 0 : node_capacity), error_(error) {
    // Default-initialised: records are filled when addNode hands them out.
    nodes_.reset(new Node[static_cast<size_t>(node_capacity_)]);
}

template <typename ArcCap, typename TermCap, typename Flow>
MaxFlowGraph<ArcCap, TermCap, Flow>::~MaxFlowGraph() = default;

template <typename ArcCap, typename TermCap, typename Flow>
int32_t MaxFlowGraph<ArcCap, TermCap, Flow>::addNode(int32_t count) {
    if (count < 0 || count > node_capacity_ - node_count_) {
        throw std::runtime_error("The number of nodes is exceeded: the graph holds at most " +
                                 std::to_string(node_capacity_) + " nodes");
    }
    const int32_t first = node_count_;
    for (int32_t i = first; i < first + count; ++i) {
        Node& n = nodes_[i];
        n = Node{};
        n.parent = kNoParent;
        n.next = kNotQueued;
    }
    node_count_ += count;
    return first;
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::checkNode(int32_t i, const char* what) const {
    if (i < 0 || i >= node_count_) {
        throw std::runtime_error(std::string(what) + ": node " + std::to_string(i) +
                                 " does not exist (the graph has " + std::to_string(node_count_) +
                                 " nodes)");
    }
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::addEdge(int32_t i,
                                                  int32_t j,
                                                  ArcCap cap,
                                                  ArcCap reverse_cap) {
    checkNode(i, "Cannot add graph edge");
    checkNode(j, "Cannot add graph edge");
    Node& a = nodes_[i];
    Node& b = nodes_[j];
    const int needed_at_i = i == j ? 2 : 1;
    if (a.arc_count + needed_at_i > 4 || b.arc_count >= 4) {
        throw std::runtime_error("Cannot add graph edge " + std::to_string(i) + "-" +
                                 std::to_string(j) + ": a node has at most four edges");
    }
    const int sa = a.arc_count++;
    const int sb = b.arc_count++;
    a.arcs[sa] = Arc{static_cast<uint32_t>(j), cap};
    b.arcs[sb] = Arc{static_cast<uint32_t>(i), reverse_cap};
    a.reverse_slot[sa] = static_cast<int8_t>(sb);
    b.reverse_slot[sb] = static_cast<int8_t>(sa);
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::setTerminalWeights(int32_t i,
                                                             TermCap source_cap,
                                                             TermCap sink_cap) {
    checkNode(i, "Cannot set terminal weights");
    flow_ += source_cap < sink_cap ? source_cap : sink_cap;
    nodes_[i].terminal = static_cast<TermCap>(source_cap - sink_cap);
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::addTerminalWeights(int32_t i,
                                                             TermCap source_cap,
                                                             TermCap sink_cap) {
    checkNode(i, "Cannot add terminal weights");
    const TermCap d = nodes_[i].terminal;
    if (d > 0) {
        source_cap = static_cast<TermCap>(source_cap + d);
    } else {
        sink_cap = static_cast<TermCap>(sink_cap - d);
    }
    flow_ += source_cap < sink_cap ? source_cap : sink_cap;
    nodes_[i].terminal = static_cast<TermCap>(source_cap - sink_cap);
}

template <typename ArcCap, typename TermCap, typename Flow>
int MaxFlowGraph<ArcCap, TermCap, Flow>::segment(int32_t i) const {
    checkNode(i, "Cannot read graph segment");
    const Node& n = nodes_[i];
    return n.parent != kNoParent && !n.is_sink ? 0 : 1;
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::setActive(int32_t i) {
    Node& n = nodes_[i];
    if (n.next != kNotQueued) {
        return;
    }
    if (queue_last_[1] != kNotQueued) {
        nodes_[queue_last_[1]].next = i;
    } else {
        queue_first_[1] = i;
    }
    queue_last_[1] = i;
    n.next = i;
}

template <typename ArcCap, typename TermCap, typename Flow>
int32_t MaxFlowGraph<ArcCap, TermCap, Flow>::nextActive() {
    for (;;) {
        int32_t i = queue_first_[0];
        if (i == kNotQueued) {
            queue_first_[0] = queue_first_[1];
            queue_last_[0] = queue_last_[1];
            queue_first_[1] = queue_last_[1] = kNotQueued;
            i = queue_first_[0];
            if (i == kNotQueued) {
                return kNotQueued;
            }
        }
        Node& n = nodes_[i];
        if (n.next == i) {
            queue_first_[0] = queue_last_[0] = kNotQueued;
        } else {
            queue_first_[0] = n.next;
        }
        n.next = kNotQueued;
        if (n.parent != kNoParent) {
            return i;
        }
    }
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::setOrphanFront(int32_t i) {
    nodes_[i].parent = kOrphan;
    OrphanRecord* record = pool_->take();
    record->node = i;
    record->next = orphan_first_;
    orphan_first_ = record;
    if (!orphan_last_) {
        orphan_last_ = record;
    }
}

template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::setOrphanRear(int32_t i) {
    nodes_[i].parent = kOrphan;
    OrphanRecord* record = pool_->take();
    record->node = i;
    record->next = nullptr;
    if (orphan_last_) {
        orphan_last_->next = record;
    } else {
        orphan_first_ = record;
    }
    orphan_last_ = record;
}

// Pushes the bottleneck along source root .. p -> q .. sink root, where the middle arc is
// slot `slot` of p. Arcs and terminal links that saturate turn their lower node into an
// orphan.
template <typename ArcCap, typename TermCap, typename Flow>
void MaxFlowGraph<ArcCap, TermCap, Flow>::augment(int32_t p, int slot) {
    Node* nodes = nodes_.get();
    const int32_t q = static_cast<int32_t>(nodes[p].arcs[slot].head);

    ArcCap bottleneck = nodes[p].arcs[slot].residual;
    int32_t k = p;
    for (;;) {
        const Node& n = nodes[k];
        if (n.parent == kTerminal) {
            if (static_cast<ArcCap>(n.terminal) < bottleneck) {
                bottleneck = static_cast<ArcCap>(n.terminal);
            }
            break;
        }
        const ArcCap r = nodes[n.arcs[n.parent].head].arcs[n.reverse_slot[n.parent]].residual;
        if (r < bottleneck) {
            bottleneck = r;
        }
        k = static_cast<int32_t>(n.arcs[n.parent].head);
    }
    k = q;
    for (;;) {
        const Node& n = nodes[k];
        if (n.parent == kTerminal) {
            if (static_cast<ArcCap>(-n.terminal) < bottleneck) {
                bottleneck = static_cast<ArcCap>(-n.terminal);
            }
            break;
        }
        if (n.arcs[n.parent].residual < bottleneck) {
            bottleneck = n.arcs[n.parent].residual;
        }
        k = static_cast<int32_t>(n.arcs[n.parent].head);
    }

    nodes[p].arcs[slot].residual = static_cast<ArcCap>(nodes[p].arcs[slot].residual - bottleneck);
    ArcCap& middle_reverse = reverseResidual(nodes[p], slot);
    middle_reverse = static_cast<ArcCap>(middle_reverse + bottleneck);

    k = p;
    for (;;) {
        Node& n = nodes[k];
        if (n.parent == kTerminal) {
            n.terminal = static_cast<TermCap>(n.terminal - bottleneck);
            if (n.terminal == 0) {
                setOrphanFront(k);
            }
            break;
        }
        const int a = n.parent;
        n.arcs[a].residual = static_cast<ArcCap>(n.arcs[a].residual + bottleneck);
        ArcCap& r = reverseResidual(n, a);
        r = static_cast<ArcCap>(r - bottleneck);
        const int32_t parent = static_cast<int32_t>(n.arcs[a].head);
        if (r == 0) {
            setOrphanFront(k);
        }
        k = parent;
    }
    k = q;
    for (;;) {
        Node& n = nodes[k];
        if (n.parent == kTerminal) {
            n.terminal = static_cast<TermCap>(n.terminal + bottleneck);
            if (n.terminal == 0) {
                setOrphanFront(k);
            }
            break;
        }
        const int a = n.parent;
        ArcCap& r = reverseResidual(n, a);
        r = static_cast<ArcCap>(r + bottleneck);
        n.arcs[a].residual = static_cast<ArcCap>(n.arcs[a].residual - bottleneck);
        const int32_t parent = static_cast<int32_t>(n.arcs[a].head);
        if (n.arcs[a].residual == 0) {
            setOrphanFront(k);
        }
        k = parent;
    }
    flow_ += bottleneck;
}

// A source-tree orphan adopts through arcs that can still carry flow into it; a sink-tree
// orphan through arcs that can carry flow out of it. Otherwise both searches are the same.
template <typename ArcCap, typename TermCap, typename Flow>
template <bool kSinkTree>
void MaxFlowGraph<ArcCap, TermCap, Flow>::processOrphan(int32_t i) {
    Node* nodes = nodes_.get();
    Node& orphan = nodes[i];
    int best_slot = kNoParent;
    int32_t best_distance = kInfiniteDistance;

    for (int s = 0; s < orphan.arc_count; ++s) {
        if (adoptingResidual<kSinkTree>(orphan, s) == 0) {
            continue;
        }
        const int32_t j = static_cast<int32_t>(orphan.arcs[s].head);
        if ((nodes[j].is_sink != 0) != kSinkTree || nodes[j].parent == kNoParent) {
            continue;
        }
        // Origin check: follow parents to a root or to a node whose distance is confirmed.
        int32_t d = 0;
        int32_t k = j;
        for (;;) {
            Node& n = nodes[k];
            if (n.time_stamp == time_) {
                d += n.distance;
                break;
            }
            ++d;
            if (n.parent == kTerminal) {
                n.time_stamp = time_;
                n.distance = 1;
                break;
            }
            if (n.parent == kOrphan) {
                d = kInfiniteDistance;
                break;
            }
            k = static_cast<int32_t>(n.arcs[n.parent].head);
        }
        if (d < kInfiniteDistance) {
            if (d < best_distance) {
                best_slot = s;
                best_distance = d;
            }
            for (k = j; nodes[k].time_stamp != time_;) {
                Node& n = nodes[k];
                n.time_stamp = time_;
                n.distance = d--;
                k = static_cast<int32_t>(n.arcs[n.parent].head);
            }
        }
    }

    if (best_slot != kNoParent) {
        orphan.parent = static_cast<int8_t>(best_slot);
        orphan.time_stamp = time_;
        orphan.distance = best_distance + 1;
        return;
    }
    orphan.parent = kNoParent;
    orphan.time_stamp = 0;
    for (int s = 0; s < orphan.arc_count; ++s) {
        const int32_t j = static_cast<int32_t>(orphan.arcs[s].head);
        Node& n = nodes[j];
        if ((n.is_sink != 0) != kSinkTree || n.parent == kNoParent) {
            continue;
        }
        if (adoptingResidual<kSinkTree>(orphan, s) != 0) {
            setActive(j);
        }
        if (n.parent != kTerminal && n.parent != kOrphan &&
            static_cast<int32_t>(n.arcs[n.parent].head) == i) {
            setOrphanRear(j);
        }
    }
}

template <typename ArcCap, typename TermCap, typename Flow>
Flow MaxFlowGraph<ArcCap, TermCap, Flow>::maxflow() {
    Node* nodes = nodes_.get();
    queue_first_[0] = queue_last_[0] = queue_first_[1] = queue_last_[1] = kNotQueued;
    orphan_first_ = orphan_last_ = nullptr;
    time_ = 0;

    for (int32_t i = 0; i < node_count_; ++i) {
        Node& n = nodes[i];
        n.next = kNotQueued;
        n.time_stamp = 0;
        if (n.terminal > 0) {
            n.is_sink = 0;
            n.parent = kTerminal;
            n.distance = 1;
            setActive(i);
        } else if (n.terminal < 0) {
            n.is_sink = 1;
            n.parent = kTerminal;
            n.distance = 1;
            setActive(i);
        } else {
            // Zero, or not a number for the floating types: in neither tree.
            n.parent = kNoParent;
        }
    }

    OrphanPool pool(error_);
    pool_ = &pool;

    int32_t kept = kNotQueued;
    for (;;) {
        int32_t i = kept;
        if (i != kNotQueued) {
            nodes[i].next = kNotQueued;
            if (nodes[i].parent == kNoParent) {
                i = kNotQueued;
            }
        }
        if (i == kNotQueued) {
            i = nextActive();
            if (i == kNotQueued) {
                break;
            }
        }

        // Growth: scan the neighbours of the active node until the trees touch.
        Node& n = nodes[i];
        int32_t middle_node = kNotQueued;
        int middle_slot = 0;
        if (!n.is_sink) {
            for (int s = 0; s < n.arc_count; ++s) {
                if (n.arcs[s].residual == 0) {
                    continue;
                }
                const int32_t j = static_cast<int32_t>(n.arcs[s].head);
                Node& m = nodes[j];
                if (m.parent == kNoParent) {
                    m.is_sink = 0;
                    m.parent = n.reverse_slot[s];
                    m.time_stamp = n.time_stamp;
                    m.distance = n.distance + 1;
                    setActive(j);
                } else if (m.is_sink) {
                    middle_node = i;
                    middle_slot = s;
                    break;
                } else if (m.time_stamp <= n.time_stamp && m.distance > n.distance) {
                    m.parent = n.reverse_slot[s];
                    m.time_stamp = n.time_stamp;
                    m.distance = n.distance + 1;
                }
            }
        } else {
            for (int s = 0; s < n.arc_count; ++s) {
                if (reverseResidual(n, s) == 0) {
                    continue;
                }
                const int32_t j = static_cast<int32_t>(n.arcs[s].head);
                Node& m = nodes[j];
                if (m.parent == kNoParent) {
                    m.is_sink = 1;
                    m.parent = n.reverse_slot[s];
                    m.time_stamp = n.time_stamp;
                    m.distance = n.distance + 1;
                    setActive(j);
                } else if (!m.is_sink) {
                    middle_node = j;
                    middle_slot = n.reverse_slot[s];
                    break;
                } else if (m.time_stamp <= n.time_stamp && m.distance > n.distance) {
                    m.parent = n.reverse_slot[s];
                    m.time_stamp = n.time_stamp;
                    m.distance = n.distance + 1;
                }
            }
        }

        ++time_;

        if (middle_node == kNotQueued) {
            kept = kNotQueued;
            continue;
        }
        n.next = i;  // marks it queued while it is kept for the next pass
        kept = i;
        augment(middle_node, middle_slot);

        // Adoption: each detached head is processed together with the orphans it creates
        // before the rest of the list.
        while (OrphanRecord* head = orphan_first_) {
            OrphanRecord* rest = head->next;
            head->next = nullptr;
            while (OrphanRecord* record = orphan_first_) {
                orphan_first_ = record->next;
                const int32_t orphan = record->node;
                pool.give(record);
                if (!orphan_first_) {
                    orphan_last_ = nullptr;
                }
                if (nodes[orphan].is_sink) {
                    processOrphan<true>(orphan);
                } else {
                    processOrphan<false>(orphan);
                }
            }
            orphan_first_ = rest;
            if (!rest) {
                orphan_last_ = nullptr;
            }
        }
    }

    pool_ = nullptr;
    return flow_;
}

template class MaxFlowGraph<int32_t, int32_t, int32_t>;
template class MaxFlowGraph<int16_t, int16_t, int32_t>;
template class MaxFlowGraph<float, float, float>;
template class MaxFlowGraph<double, double, double>;

}  // namespace quarvel
