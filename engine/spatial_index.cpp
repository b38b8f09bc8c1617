#include "engine/spatial_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/kernel_random.h"

namespace vrxkernel {

// ---------------------------------------------------------------- Box

template <typename T>
Box<T>::Box() {
    constexpr T big = static_cast<T>(std::numeric_limits<float>::max());
    set({big, big, big}, {-big, -big, -big});
}

template <typename T>
Box<T>::Box(const Vec3& mn, const Vec3& mx) {
    set(mn, mx);
}

template <typename T>
void Box<T>::set(const Vec3& mn, const Vec3& mx) {
    min = mn;
    max = mx;
    recompute();
}

template <typename T>
void Box<T>::recompute() {
    for (int a = 0; a < 3; ++a) {
        extent[a] = max[a] - min[a];
        centre[a] = (min[a] + max[a]) / 2;
    }
    diagonal = std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
    T u = static_cast<T>(nextRandom()) / static_cast<T>(kRandomMax);
    radius = diagonal + (T(0.5) * diagonal - u * diagonal) * T(0.2);
}

template <typename T>
int Box<T>::contains(const float p[3]) const {
    // The lower z face is open, so a point on a shared z plane belongs to
    // the lower box only.
    bool inside = min[0] <= p[0] && p[0] <= max[0] && min[1] <= p[1] && p[1] <= max[1] &&
                  min[2] < p[2] && p[2] <= max[2];
    return inside ? 2 : 0;
}

template <typename T>
int Box<T>::classify(const Box<T>& o) const {
    if (o.min[0] >= min[0] && o.min[1] >= min[1] && o.min[2] >= min[2] && o.max[0] <= max[0] &&
        o.max[1] <= max[1] && o.max[2] <= max[2]) {
        return kInside;
    }
    for (int a = 0; a < 3; ++a) {
        if (!(o.min[a] < max[a] && min[a] < o.max[a]))
            return kOutside;
    }
    return kPartlyInside;
}

template <typename T>
int Box<T>::longestAxis() const {
    if (extent[0] >= extent[1] && extent[0] >= extent[2])
        return 0;
    if (extent[1] >= extent[0] && extent[1] >= extent[2])
        return 1;
    return 2;
}

template <typename T>
void Box<T>::split(Box<T>& first, Box<T>& second) const {
    int axis = longestAxis();
    T half = extent[axis] / 2;
    Vec3 firstMax = max;
    firstMax[axis] = min[axis] + half;
    Vec3 secondMin = min;
    secondMin[axis] = min[axis] + half;
    Vec3 secondMax = max;
    secondMax[axis] = secondMin[axis] + half;
    first.set(min, firstMax);
    second.set(secondMin, secondMax);
}

template <typename T>
T Box<T>::volume() const {
    return extent[0] * extent[1] * extent[2];
}

template <typename T>
void Box<T>::copy(const BB<T>& from) {
    // Only boxes carry a shape; copying from a view volume keeps this box.
    if (auto* b = dynamic_cast<const Box<T>*>(&from)) {
        min = b->min;
        max = b->max;
        extent = b->extent;
        centre = b->centre;
        diagonal = b->diagonal;
        radius = b->radius;
    }
}

template <typename T>
void Box<T>::grow(const Box<T>& o) {
    for (int a = 0; a < 3; ++a) {
        min[a] = std::min(min[a], o.min[a]);
        max[a] = std::max(max[a], o.max[a]);
    }
    recompute();
}

template <typename T>
typename Box<T>::Vec3 Box<T>::corner(int i) const {
    // x: max for 0,3,4,7; y: max for 0,1,4,5; z: max for 0..3.
    static constexpr bool maxX[8] = {true, false, false, true, true, false, false, true};
    static constexpr bool maxY[8] = {true, true, false, false, true, true, false, false};
    return {maxX[i] ? max[0] : min[0], maxY[i] ? max[1] : min[1], i < 4 ? max[2] : min[2]};
}

// ------------------------------------------------------ BoundingVolume

namespace {

template <typename T>
using V3 = std::array<T, 3>;

template <typename T>
V3<T> sub(const V3<T>& a, const V3<T>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

template <typename T>
T dot(const V3<T>& a, const V3<T>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <typename T>
V3<T> cross(const V3<T>& a, const V3<T>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Coordinates of a box numbered 0..5: min x, y, z, max x, y, z. For each
// corner-selection index: the lagging vertex N, then the leading vertex P.
constexpr int kCornerTable[8][2][3] = {
    {{3, 4, 5}, {0, 1, 2}}, {{3, 4, 2}, {0, 1, 5}}, {{3, 1, 5}, {0, 4, 2}}, {{3, 1, 2}, {0, 4, 5}},
    {{0, 4, 5}, {3, 1, 2}}, {{0, 4, 2}, {3, 1, 5}}, {{0, 1, 5}, {3, 4, 2}}, {{0, 1, 2}, {3, 4, 5}},
};

}  // namespace

template <typename T>
int BoundingVolume<T>::classify(const Box<T>& box) const {
    return classify(box.min.data(), box.max.data());
}

template <typename T>
int BoundingVolume<T>::classify(const T min[3], const T max[3]) const {
    const T coords[6] = {min[0], min[1], min[2], max[0], max[1], max[2]};
    int result = kInside;
    for (const Plane& pl : planes) {
        const auto& sel = kCornerTable[pl.cornerIndex];
        V3<T> n{coords[sel[0][0]], coords[sel[0][1]], coords[sel[0][2]]};
        V3<T> p{coords[sel[1][0]], coords[sel[1][1]], coords[sel[1][2]]};
        if (dot(sub(p, pl.point), pl.normal) < 0)
            return kOutside;
        if (dot(sub(n, pl.point), pl.normal) < 0)
            result = kPartlyInside;
    }
    return result;
}

template <typename T>
void BoundingVolume<T>::setPlane(int i, const V3<T>& q1, const V3<T>& q2, const V3<T>& q3) {
    V3<T> n = cross(sub(q2, q3), sub(q1, q3));
    T length = std::sqrt(dot(n, n));
    if (length != 0)
        n = {n[0] / length, n[1] / length, n[2] / length};
    Plane& pl = planes[i];
    pl.normal = n;
    pl.point = q3;
    pl.cornerIndex = 4 * (n[0] > 0) + 2 * (n[1] > 0) + (n[2] > 0);
}

template <typename T>
void BoundingVolume<T>::build(bool perspective, T left, T right, T bottom, T top, T nearZ, T farZ,
                              const T m[16]) {
    T s = perspective ? farZ / nearZ : T(1);
    // Camera space corners: n = near, f = far; l/r, b/t.
    V3<T> nlb{left, bottom, -nearZ}, nrb{right, bottom, -nearZ};
    V3<T> nlt{left, top, -nearZ}, nrt{right, top, -nearZ};
    V3<T> flb{left * s, bottom * s, -farZ}, frb{right * s, bottom * s, -farZ};
    V3<T> flt{left * s, top * s, -farZ}, frt{right * s, top * s, -farZ};

    // The model-view matrix as a rotation with re-normalised axes plus a
    // translation; its inverse maps camera space back to the world.
    V3<T> axis[3];
    for (int r = 0; r < 3; ++r) {
        axis[r] = {m[4 * r], m[4 * r + 1], m[4 * r + 2]};
        T len = std::sqrt(dot(axis[r], axis[r]));
        if (len != 0)
            axis[r] = {axis[r][0] / len, axis[r][1] / len, axis[r][2] / len};
    }
    const V3<T> t{m[12], m[13], m[14]};
    auto toWorld = [&](const V3<T>& c) {
        // Row vectors: c = w·R + t, so w = (c - t)·Rᵀ: component i is (c - t)·row i.
        V3<T> d = sub(c, t);
        return V3<T>{dot(d, axis[0]), dot(d, axis[1]), dot(d, axis[2])};
    };
    for (V3<T>* c : {&nlb, &nrb, &nlt, &nrt, &flb, &frb, &flt, &frt})
        *c = toWorld(*c);

    setPlane(0, nlb, flt, flb);  // left
    setPlane(1, frb, nrt, nrb);  // right
    setPlane(2, flb, nrb, nlb);  // bottom
    setPlane(3, nlt, frt, flt);  // top
    setPlane(4, nrb, nlt, nlb);  // near
    setPlane(5, flb, frt, frb);  // far
}

template class Box<double>;
template class BoundingVolume<double>;

// ---------------------------------------------------------- BinaryTree

BinaryTree<BB<double>>::BinaryTree()
    : flags_(new std::uint8_t[kNodeCount]()),
      nodes_(new Node[kNodeCount]),
      splits_(new Split[kNodeCount]()),
      splitAxes_(new std::uint8_t[kNodeCount]()) {
    // Pre-order: a node at i with subtree size s has its left child at
    // i + 1 and its right child at i + 1 + (s - 1) / 2.
    struct Builder {
        BinaryTree& tree;
        void build(std::size_t i, Node* parent, int kind, unsigned size, unsigned depth) {
            Node& n = tree.nodes_[i];
            n.parent = parent;
            n.childKind = kind;
            n.subtreeSize = size;
            n.depth = depth;
            n.flag = &tree.flags_[i];
            if (size > 1) {
                unsigned half = (size - 1) / 2;
                n.left = &tree.nodes_[i + 1];
                n.right = &tree.nodes_[i + 1 + half];
                build(i + 1, &n, 1, half, depth + 1);
                build(i + 1 + half, &n, 2, half, depth + 1);
            }
        }
    };
    Builder{*this}.build(0, nullptr, 0, kNodeCount, 0);
}

void BinaryTree<BB<double>>::rebuildNode(Node& node, const Box<double>& box, std::size_t level) {
    node.copy(box);
    if (!node.left)
        return;
    Box<double> first, second;
    node.split(first, second);
    // The halves differ from the node only along the split axis, where both
    // meet at min + extent / 2.
    const int axis = node.longestAxis();
    splits_[level] = {first.max[axis], second.max[axis]};
    splitAxes_[level] = static_cast<std::uint8_t>(axis);
    rebuildNode(*node.left, first, 2 * level + 1);
    rebuildNode(*node.right, second, 2 * level + 2);
}

void BinaryTree<BB<double>>::rebuild(const Box<double>& sceneBox) {
    // The shape follows from the scene box alone: the same box, the same tree.
    if (shaped_ && shapedMin_ == sceneBox.min && shapedMax_ == sceneBox.max)
        return;
    rebuildNode(*root(), sceneBox, 0);
    ++shape_;
    shaped_ = true;
    shapedMin_ = sceneBox.min;
    shapedMax_ = sceneBox.max;
}

namespace {

bool holds(const Box<double>& n, const double min[3], const double max[3]) {
    return min[0] >= n.min[0] && min[1] >= n.min[1] && min[2] >= n.min[2] && max[0] <= n.max[0] &&
           max[1] <= n.max[1] && max[2] <= n.max[2];
}

}  // namespace

BinaryTree<BB<double>>::Node* BinaryTree<BB<double>>::place(const Box<double>& box) {
    return place(box.min.data(), box.max.data());
}

// One path down: where both halves hold the box (it lies on the plane
// between them) the right one wins.
// Below a node that holds the box only the split axis can fail, so the walk
// reads the compact split records rather than the nodes. Where both halves
// hold the box (it lies on the plane between them) the right one wins.
BinaryTree<BB<double>>::Node* BinaryTree<BB<double>>::place(const double min[3],
                                                            const double max[3]) {
    const PlaceBox box{{min[0], min[1], min[2]}, {max[0], max[1], max[2]}};
    Node* node = nullptr;
    place(&box, 1, &node);
    return node;
}

void BinaryTree<BB<double>>::place(const PlaceBox* boxes, std::size_t n, Node** out) {
    constexpr std::size_t kBatch = 16;
    const Node& root = nodes_[0];
    for (std::size_t start = 0; start < n; start += kBatch) {
        const std::size_t m = std::min(kBatch, n - start);
        std::size_t level[kBatch], preorder[kBatch];
        bool walking[kBatch];
        std::size_t active = 0;
        for (std::size_t j = 0; j < m; ++j) {
            const PlaceBox& b = boxes[start + j];
            walking[j] = holds(root, b.min, b.max);
            out[start + j] = walking[j] ? &nodes_[0] : nullptr;
            level[j] = 0;
            preorder[j] = 0;
            active += walking[j];
        }
        for (std::size_t half = (kNodeCount - 1) / 2; half > 0 && active > 0;
             half = (half - 1) / 2) {
            // Which way a box goes is as good as random: decide without
            // branches, and let a box that stopped step nowhere.
            for (std::size_t j = 0; j < m; ++j) {
                const PlaceBox& b = boxes[start + j];
                const std::size_t k = level[j];
                const Split& s = splits_[k];
                const int axis = splitAxes_[k];
                const std::size_t right = (b.min[axis] >= s.at) & (b.max[axis] <= s.rightMax);
                const std::size_t left = (b.max[axis] <= s.at) & (right ^ 1);
                const std::size_t step = (right | left) & static_cast<std::size_t>(walking[j]);
                level[j] = step ? 2 * k + 1 + right : k;
                preorder[j] += step * (1 + right * half);
                active -= walking[j] & (step ^ 1);
                walking[j] = step != 0;
            }
        }
        for (std::size_t j = 0; j < m; ++j) {
            if (out[start + j])
                out[start + j] = &nodes_[preorder[j]];
        }
    }
}

void BinaryTree<BB<double>>::classifyNode(Node& node, const BB<double>& volume) {
    switch (volume.classify(node)) {
        case kOutside:
            return;
        case kInside:
            std::memset(node.flag, kInside, node.subtreeSize);
            return;
        default:
            *node.flag = kPartlyInside;
            if (node.left) {
                classifyNode(*node.left, volume);
                classifyNode(*node.right, volume);
            }
    }
}

bool BinaryTree<BB<double>>::classify(const BB<double>& volume) {
    std::memset(flags_.get(), 0, kNodeCount);
    classifyNode(*root(), volume);
    return *root()->flag == kPartlyInside;
}

void BinaryTree<BB<double>>::markAllInside() {
    std::memset(flags_.get(), kInside, kNodeCount);
}

BinaryTree<BB<double>>::Node* BinaryTree<BB<double>>::eyeCell(const float point[3]) {
    Node* n = root();
    if (!n->contains(point))
        return nullptr;
    while (n->depth < kEyeCellDepth) {
        if (n->left && n->left->contains(point)) {
            n = n->left;
        } else if (n->right && n->right->contains(point)) {
            n = n->right;
        } else {
            break;
        }
    }
    return n;
}

}  // namespace vrxkernel
