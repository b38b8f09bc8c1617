#pragma once
// The spatial index: axis-aligned boxes, a six-plane view volume, and a
// binary tree of boxes of fixed shape (15 levels, 32,767 nodes) that is
// re-shaped from the scene box at every commit. Instances are not listed in
// nodes; each points at the deepest node holding its whole box, and the
// culling steps read that node's classification byte.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vrxkernel {

template <typename T>
class Box;

// The bounding-body interface shared by boxes, tree nodes and view volumes.
template <typename T>
class BB {
public:
    virtual ~BB() = default;
    // 2 when the point lies inside, 0 otherwise.
    virtual int contains(const float point[3]) const = 0;
    // 0 the box is outside, 1 it overlaps, 2 it lies entirely inside.
    virtual int classify(const Box<T>& box) const = 0;
    // Writes the two halves of this body into first and second.
    virtual void split(Box<T>& first, Box<T>& second) const = 0;
    virtual T volume() const = 0;
    virtual void copy(const BB& from) = 0;
};

enum Classification : int { kOutside = 0, kPartlyInside = 1, kInside = 2 };

template <typename T>
class Box : public BB<T> {
public:
    using Vec3 = std::array<T, 3>;

    // An empty box: min at the largest float, max at its negative, so that
    // the first union takes the other box whole.
    Box();
    Box(const Vec3& min, const Vec3& max);

    int contains(const float point[3]) const override;
    int classify(const Box<T>& other) const override;
    void split(Box<T>& first, Box<T>& second) const override;
    T volume() const override;
    void copy(const BB<T>& from) override;

    void set(const Vec3& min, const Vec3& max);
    // Component-wise union with another box.
    void grow(const Box<T>& other);
    bool isEmpty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
    // Longest axis: x on ties with y or z, then y on ties with z.
    int longestAxis() const;
    // Corner i (0..7) in the order (max x, max y, max z), (min x, max y, max z),
    // (min x, min y, max z), (max x, min y, max z), then the same at min z.
    Vec3 corner(int i) const;

    Vec3 min{};
    Vec3 max{};
    Vec3 extent{};
    Vec3 centre{};
    T diagonal = 0;
    // The diagonal stretched by a random factor in [0.9, 1.1], drawn anew
    // at every recomputation.
    T radius = 0;

protected:
    void recompute();
};

// Six planes whose normals point into the volume, each with a point on it
// and the index that selects the box corners to test against it.
template <typename T>
class BoundingVolume : public BB<T> {
public:
    struct Plane {
        std::array<T, 3> normal{};
        std::array<T, 3> point{};
        int cornerIndex = 0;
    };

    int contains(const float[3]) const override { return 0; }
    int classify(const Box<T>& box) const override;
    // The same for the box from min to max.
    int classify(const T min[3], const T max[3]) const;
    void split(Box<T>&, Box<T>&) const override {}
    T volume() const override { return 0; }
    void copy(const BB<T>&) override {}

    // Builds the view frustum from the projection's bounds at the near plane
    // and the row-vector model-view matrix (translation in elements 12-14).
    void build(bool perspective, T left, T right, T bottom, T top, T nearZ, T farZ,
               const T modelView[16]);
    // Sets one plane from three points: normal = normalise((q2-q3) x (q1-q3)).
    void setPlane(int i, const std::array<T, 3>& q1, const std::array<T, 3>& q2,
                  const std::array<T, 3>& q3);

    std::array<Plane, 6> planes{};
};

template <typename BBType>
class BinaryTree;

// The tree over BB<double>, as the scene keeps it.
template <>
class BinaryTree<BB<double>> {
public:
    static constexpr unsigned kDepth = 15;
    static constexpr unsigned kNodeCount = (1u << kDepth) - 1;  // 32,767
    // Eye cells are not searched below this depth.
    static constexpr unsigned kEyeCellDepth = 10;

    class Node : public Box<double> {
    public:
        Node* parent = nullptr;
        Node* left = nullptr;
        Node* right = nullptr;
        int childKind = 0;  // 0 root, 1 left child, 2 right child
        unsigned subtreeSize = 0;
        std::uint8_t* flag = nullptr;
        unsigned depth = 0;

        // Index of this node's byte in the flag array (pre-order).
        std::size_t index(const BinaryTree& tree) const { return flag - tree.flags_.get(); }
    };

    BinaryTree();
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;

    Node* root() { return &nodes_[0]; }
    const Node* root() const { return &nodes_[0]; }
    Node* node(std::size_t preorderIndex) { return &nodes_[preorderIndex]; }

    // Reshapes every node's box by halving the scene box along its longest
    // axis, level by level.
    void rebuild(const Box<double>& sceneBox);
    // Changes whenever rebuild gives the nodes new boxes: a placement made
    // under the same shape still holds.
    std::uint64_t shape() const { return shape_; }
    // The deepest node that entirely contains box; null when the root does not.
    Node* place(const Box<double>& box);
    // The same for the box from min to max.
    Node* place(const double min[3], const double max[3]);
    struct PlaceBox {
        double min[3];
        double max[3];
    };
    // The same for n boxes at once (the walks interleave, so their memory
    // accesses overlap); out receives one node or null per box.
    void place(const PlaceBox* boxes, std::size_t n, Node** out);
    // Clears every flag, classifies the tree against the volume, and answers
    // whether the root came out partly inside.
    bool classify(const BB<double>& volume);
    void markAllInside();
    // The deepest node of depth at most 10 containing the point, or null.
    Node* eyeCell(const float point[3]);
    std::uint8_t nodeFlag(const Node* n) const { return *n->flag; }
    std::uint8_t* flags() { return flags_.get(); }

private:
    void rebuildNode(Node& node, const Box<double>& box, std::size_t level);
    void classifyNode(Node& node, const BB<double>& volume);

    // How each inner node halves its box along its axis: the left half ends
    // at the split, the right one runs from the split to rightMax. Kept in
    // level order (children of k at 2k + 1 and 2k + 2), so the levels near
    // the root share cache lines.
    struct Split {
        double at = 0;
        double rightMax = 0;
    };

    std::unique_ptr<std::uint8_t[]> flags_;
    std::unique_ptr<Node[]> nodes_;
    std::unique_ptr<Split[]> splits_;
    std::unique_ptr<std::uint8_t[]> splitAxes_;
    bool shaped_ = false;
    std::uint64_t shape_ = 0;
    std::array<double, 3> shapedMin_{}, shapedMax_{};
};

using Tree = BinaryTree<BB<double>>;

extern template class Box<double>;
extern template class BoundingVolume<double>;

}  // namespace vrxkernel
