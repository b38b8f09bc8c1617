// The frame pickup against a plain per-instance evaluation written here: two
// scenes built alike, one picked up by the product, the other by the
// reference below, which tests every instance's own box against the frustum,
// projects its own sphere and keeps the frame state of each instance beside
// the scene. Along a table of camera paths both must queue the same
// drawables in the same order at the same levels, and leave every instance
// in the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/console.h"
#include "engine/culling/commands.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/culling/render_pickup.h"
#include "engine/kernel_random.h"
#include "engine/scene.h"
#include "platform/gfx/recording_device.h"
#include "rendering/renderer.h"
#include "culling_support.h"

namespace {

using namespace vrxkernel;
using korvala::platform::gfx::RecordingDevice;
using korvala::test::ConsoleGuard;

// A perspective projection with near plane 1 and far plane 2000, laid out for row vectors. The -1
// at index 11 carries -z into w. The depth terms come to -(2001/1999), about -1.001, and
// -4000/1999, about -2.001. Both the x and y scales are 1, the near distance.
std::array<double, 16> perspectiveMatrix() {
    const double n = 1, f = 2000;
    return {n, 0, 0, 0, 0, n, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
}

// A camera at eye turned by yaw about y and pitch about x, row vectors.
std::array<double, 16> camera(const std::array<double, 3>& eye, double yaw, double pitch) {
    // The rows of r are the world axes as seen in view space. With yaw and pitch both 0, r is the
    // identity and the matrix is a pure translation by -eye.
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // World to view: yaw, then pitch.
    const double r[3][3] = {{cy, sy * sp, sy * cp}, {0, cp, -sp}, {-sy, cy * sp, cy * cp}};
    std::array<double, 16> m{r[0][0], r[0][1], r[0][2], 0, r[1][0], r[1][1], r[1][2], 0,
                             r[2][0], r[2][1], r[2][2], 0, 0,       0,       0,       1};
    // The translation row is -eye carried through the rotation, so the eye itself lands at the
    // view origin. For yaw 0 and pitch 0, an eye at (150, 4, 150) gives (-150, -4, -150).
    for (int k = 0; k < 3; ++k)
        m[12 + k] = -(eye[0] * r[0][k] + eye[1] * r[1][k] + eye[2] * r[2][k]);
    return m;
}

// A small town: blocks of parts from fittings to towers, tiny parts
// scattered among them, and long walls that hide what lies behind them.
void buildTown(Scene& scene) {
    // Both the kernel random and the local generator start from fixed seeds, so each Side that
    // calls this builds an identical town, instance for instance.
    seedRandom(11);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Element*> parts;
    // Part 0 is the wall: 30 wide, 6 tall and 0.5 deep. Parts 1 and 2 are slabs 0.05 tall and up
    // to about 3 wide. Parts 3 and 4 reach up to 20.5 tall, and the rest stand up to 4.5 tall.
    // Every part but the wall is as deep as it is wide.
    for (int p = 0; p < 12; ++p) {
        const float w = float(p == 0 ? 30 : 0.05 + 3 * unit(rng));
        const float h = float(p == 0 ? 6 : (p < 3 ? 0.05 : 0.5 + (p < 5 ? 20 : 4) * unit(rng)));
        const float d = p == 0 ? 0.5f : w;
        parts.push_back(
            &korvala::test::BoxMesh({0, 0, 0}, {w, h, d}).addTo(scene, "p" + std::to_string(p)));
    }
    // An 8 by 8 grid of blocks 40 apart holds 25 instances each, 1600 in all. Each instance is set
    // at random within 30 of its block's corner, and every seventh in a block is lifted by up to
    // 3.
    int id = 0;
    for (int bx = 0; bx < 8; ++bx)
        for (int bz = 0; bz < 8; ++bz)
            for (int k = 0; k < 25; ++k) {
                // Only the first instance of a block whose bx + bz is a multiple of 3 is a wall.
                // Every other instance draws from parts 1 to 11, since rng() % 11 + 1 never yields
                // 0.
                const std::size_t part = (k == 0 && (bx + bz) % 3 == 0)
                                             ? 0
                                             : 1 + std::size_t(rng() % (parts.size() - 1));
                const double m[16] = {1,
                                      0,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      bx * 40 + 30 * unit(rng),
                                      k % 7 == 0 ? 3 * unit(rng) : 0,
                                      bz * 40 + 30 * unit(rng),
                                      1};
                // Ids run c0 to c1599 in placement order.
                scene.addInstance(*parts[part], "c" + std::to_string(id++), m);
            }
    // The commit builds the tree and the radius order that Reference copies when it is
    // constructed.
    scene.commit();
}

// The pickup as a plain per-instance evaluation. The order and the state
// of every instance are shared by all views, as in the scene.
class Reference {
public:
    // What each view keeps of its own.
    struct View {
        // Starts at 1 and rises by one at the end of every pickup of this view. A state whose
        // lastFrame equals it was therefore evaluated earlier in the same frame.
        int frameNumber = 1;
        // The tree cell the eye was in at this view's last pickup; null while the order is the
        // radius order.
        Tree::Node* eyeCell = nullptr;
        // Whether the root straddled the frustum at this view's last pickup. It keeps per-instance
        // frustum tests on for one frame after the root becomes wholly inside.
        bool previousRootPartial = false;
    };
    // The frame state kept per instance and shared by all views. The defaults stand for an
    // instance not met yet: visible, class 3, level 1, contribution 1 and lastFrame 0, which no
    // frame number equals since frame numbers start at 1.
    struct State {
        bool visible = true;
        bool occluded = false;
        int contributionClass = 3;
        int level = 1;
        double contribution = 1.0;
        int lastFrame = 0;
        std::uint8_t occluderRetry = 0;
    };

    Reference(Scene& scene, Rendering::Renderer& renderer) : scene_(scene), renderer_(renderer) {
        committed();
    }

    // The scene was committed: the order is the radius order again.
    void committed() { order_.assign(scene_.order().begin(), scene_.order().end()); }

    // operator[] on the map inserts a default State for an instance not met before, so the test
    // reads those defaults for it.
    const State& state(const ElementInstance* i) { return states_[i]; }

    // Returns the number of instances walked before the walk stops, to compare with the product's
    // walked count. The view's frame number and root flag advance at the end.
    int pickup(View& view, int displayMode, const double mv[16], const double projection[16],
               const int viewport[4], const PickupSettings& settings, int drawState) {
        // contribute compares lastFrame against this to tell a value already computed this frame
        // from a stale one.
        frameNumber_ = view.frameNumber;
        const DerivedSwitches s = deriveSwitches(settings);
        BoundingVolume<double> frustum;
        const auto& f = settings.frustumParameters;
        frustum.build(settings.perspective, f[0], f[1], f[2], f[3], f[4], f[5], mv);
        bool rootPartial = false;
        // With every switch off, the whole tree counts as inside. Otherwise classify marks each
        // node against the frustum and reports whether the root lies only partly inside.
        if (s.allOff)
            scene_.tree.markAllInside();
        else
            rootPartial = scene_.tree.classify(frustum);

        // A threshold of 5 stays 5, 0.5 becomes 1, and 250 becomes 100.
        const double threshold = std::clamp(settings.threshold, 1.0, 100.0);
        float eye[3];
        // The eye is recovered from the view matrix, in float arithmetic, by undoing the
        // translation row through the orthonormal rotation. At yaw 0, a translation row of (-150,
        // -4, -150) gives back (150, 4, 150).
        for (int j = 0; j < 3; ++j)
            eye[j] = -(float(mv[12]) * float(mv[j * 4]) + float(mv[13]) * float(mv[j * 4 + 1]) +
                       float(mv[14]) * float(mv[j * 4 + 2]));
        // An eye exactly at the origin is treated as having no cell.
        Tree::Node* cell =
            eye[0] != 0 || eye[1] != 0 || eye[2] != 0 ? scene_.tree.eyeCell(eye) : nullptr;
        // When the eye is in no cell, the radius order is restored once, and the shared copy
        // resynced, but only if this view had a cell before.
        if (!cell) {
            if (view.eyeCell) {
                scene_.reorderByRadius();
                committed();
                view.eyeCell = nullptr;
            }
        } else if (cell != view.eyeCell) {
            // On entering a new cell, every instance is evaluated uncounted against the clamped
            // threshold, and the order is sorted by contribution, largest first. stable_sort keeps
            // the previous order among equal contributions, and the product must match that.
            for (ElementInstance* i : order_)
                contribute(*i, threshold, false, mv, projection, viewport);
            std::stable_sort(order_.begin(), order_.end(), [&](auto* a, auto* b) {
                return states_[a].contribution > states_[b].contribution;
            });
            view.eyeCell = cell;
        }
        // In draw states 0 and 1, a dynamic threshold widens t to 2(t + 10), so the default 5
        // becomes 30.
        double t = threshold;
        if (settings.dynamicThreshold != 0 && (drawState == 0 || drawState == 1))
            t = 2 * (t + 10);
        // The queues are emptied first so that each frame's comparison sees only what this walk
        // submits.
        renderer_.clearQueues();
        occserver::OcclusionCullingCmd occlusion(mv, projection, settings.perspective, s.allOff);
        // Display mode 3 turns occlusion off whatever the setting.
        const bool occlusionOn = s.occlusionValue != 0 && displayMode != 3;
        // Per-instance frustum tests run when the root straddled the frustum this frame or the
        // last, and in draw states 0 and 2. Otherwise each instance keeps the visible flag from
        // its last test.
        const bool frustumOn =
            rootPartial || view.previousRootPartial || drawState == 0 || drawState == 2;
        // q is passed to resolutionLevelOf below to find the level of each drawn instance.
        const double q = mrmserver::cubeThresholdOf(displayMode, t);
        const auto slot = static_cast<std::size_t>(currentViewportSlot());
        // count_ numbers the counted evaluations of this walk. While the eye is in a cell, the
        // first 1000 of them are held in class 3 whatever their contribution.
        count_ = 0;
        firstThousandFull_ = cell != nullptr;

        int walked = 0;
        // The walk stops after the first instance whose class is 1: that instance is still
        // handled, but the next one is not. For example, if the instance at n = 40 ends in class
        // 1, walked is 41.
        for (std::size_t n = 0; n < order_.size(); ++n) {
            if (n > 0 && states_[order_[n - 1]].contributionClass == 1)
                break;
            ++walked;
            ElementInstance& i = *order_[n];
            State& st = states_[&i];
            // An instance counts as in the tree only when the low two bits of its node's flag were
            // set by the classification or markAllInside above.
            const bool inTree = i.node && (*i.node->flag & 3) != 0;
            if (frustumOn)
                st.visible = frustum.classify(i.worldBox) != kOutside;
            const bool shown = i.shownInSlot[slot] != 0;
            // An instance that can't be drawn gets class 3 without a new contribution. If it
            // missed the last frame, its visible flag is reset so that it is tested afresh.
            if (!inTree || !st.visible || !shown || !i.enabled || s.allOff) {
                st.contributionClass = 3;
                if (inTree && st.lastFrame != frameNumber_ - 1)
                    st.visible = true;
            } else {
                contribute(i, t, true, mv, projection, viewport);
            }
            // Levels are set only for drawable instances left in class 3. Selected or
            // pick-selected instances, and all instances when switches are off, stay at level 1.
            // The others also set or clear the style mask bit as resolutionLevelOf reports coarse.
            if (s.lodOn && shown && inTree && st.visible && i.enabled &&
                st.contributionClass == 3) {
                if (s.allOff || i.selected || i.pickSelected) {
                    st.level = 1;
                } else {
                    bool coarse = false;
                    st.level = mrmserver::resolutionLevelOf(st.contribution, q, coarse);
                    const std::uint32_t w = i.styleWord();
                    i.setStyleWord(coarse ? (w | mrmserver::kStyleMask)
                                          : (w & ~mrmserver::kStyleMask));
                }
            }
            // The occlusion test sees the instance's float corners and its shared retry counter. A
            // kUnchanged answer leaves the occluded flag from earlier frames.
            if (occlusionOn) {
                const auto corners = korvala::test::floatCorners(i);
                occserver::OcclusionCullingCmd::Candidate c;
                c.node = i.node;
                c.shown = shown;
                c.visible = st.visible;
                c.contribution = st.contribution;
                c.doubleSided = i.currentMaterial().doubleSided != 0;
                c.corners = &corners;
                c.occluderRetry = &st.occluderRetry;
                const auto r = occlusion.test(i, c);
                if (r != occserver::OcclusionCullingCmd::kUnchanged)
                    st.occluded = r == occserver::OcclusionCullingCmd::kHidden;
            }
            // With occlusion value 1, an occluded instance is dropped. With any other value,
            // occlusion only marks it and it is still queued. With switches off, everything is
            // queued.
            if (s.allOff ||
                (shown && inTree && st.visible && !(st.occluded && s.occlusionValue == 1)))
                renderer_.submit(&i);
        }
        ++view.frameNumber;
        view.previousRootPartial = rootPartial;
        return walked;
    }

private:
    // Computes or reuses an instance's contribution for this frame and classifies it against t.
    // Counted evaluations come from the walk; uncounted ones come from the re-sort on a cell
    // change.
    void contribute(ElementInstance& i, double t, bool counted, const double mv[16],
                    const double projection[16], const int viewport[4]) {
        State& st = states_[&i];
        const bool inTree = i.node && (*i.node->flag & 3) != 0;
        const bool doubleSided = i.currentMaterial().doubleSided != 0;
        // If the instance was already evaluated this frame, as happens on a frame that re-sorted,
        // only the class is redone, since the walk's t may differ from the sort's threshold.
        if (st.lastFrame == frameNumber_) {
            st.contributionClass =
                ccullserver::contributionClassOf(st.contribution, t, doubleSided);
        } else {
            // The contribution comes from the bounding sphere of the world box, given by its
            // centre and radius, with the view, projection and viewport.
            st.contribution = ccullserver::contributionOf(
                i.worldBox.centre.data(), i.worldBox.radius, mv, projection, viewport);
            st.contributionClass =
                ccullserver::contributionClassOf(st.contribution, t, doubleSided);
            // An instance skipped on the previous frame becomes visible again before its frustum
            // test.
            if (st.lastFrame != frameNumber_ - 1 && inTree)
                st.visible = true;
            st.lastFrame = frameNumber_;
        }
        if (counted) {
            // For example, with the eye in a cell, the 1000th counted instance (count_ 999) is
            // held in class 3, while the 1001st keeps the class it got.
            if (count_ < 1000 && firstThousandFull_)
                st.contributionClass = 3;
            ++count_;
        }
    }

    Scene& scene_;
    Rendering::Renderer& renderer_;
    // Shared by every view. It is copied from the scene at a commit and re-sorted by contribution
    // whenever a view's eye enters a new cell.
    std::vector<ElementInstance*> order_;
    // Keyed by the plain scene's instance pointers. Entries are created on first access and never
    // erased.
    std::map<const ElementInstance*, State> states_;
    // Set from the view at the start of each pickup.
    int frameNumber_ = 1;
    int count_ = 0;
    bool firstThousandFull_ = false;
};

// One side of the comparison: a town, its renderer, and a pickup per view.
struct Side {
    // Declared before scene, which takes its address, so it is constructed first.
    RecordingDevice device;
    Scene scene{&device};
    Rendering::Renderer renderer;
    Side() { buildTown(scene); }

    // Every queue in order, each drawable as "instance/feature@level".
    std::string queues(const std::function<int(const ElementInstance*)>& levelOf) const {
        std::ostringstream out;
        // The default style's queue comes last, after every style the renderer holds.
        std::vector<Rendering::Style*> styles = renderer.styles();
        styles.push_back(&renderer.defaultStyle());
        for (std::size_t s = 0; s < styles.size(); ++s) {
            out << "style " << s << ":";
            for (Rendering::Drawable* d : styles[s]->queue) {
                // A drawable is either an instance, drawn whole with feature -1, or a feature that
                // names its instance and index. Anything else prints as "?" at level 0.
                const ElementInstance* i = dynamic_cast<ElementInstance*>(d);
                int feature = -1;
                if (auto* f = dynamic_cast<Feature*>(d)) {
                    i = f->instance;
                    feature = int(f->featureIndex);
                }
                out << ' ' << (i ? i->id : "?") << '/' << feature << '@' << (i ? levelOf(i) : 0);
            }
            out << '\n';
        }
        return out.str();
    }
};

// A frame of a path: where the camera is, which view draws it, and what
// changed in the scene just before.
struct Frame {
    std::array<double, 3> eye;
    double yaw, pitch;
    // The viewport slot made current for this frame. Frames sharing a slot share one product
    // pickup and one Reference::View.
    int slot = 0;
    // Passed unchanged to both pickups; line gives 0 to the first frame it makes.
    int drawState = 1;
    // Run on both scenes before the pickup, with the kernel random reseeded alike for each.
    std::function<void(Scene&)> change;
    // The change ends in a commit: the order is the radius order again.
    bool commits = false;
};

struct Path {
    const char* name;
    std::vector<Frame> frames;
    // Applied to the settings after the test's defaults; by default it leaves them as they are.
    std::function<void(PickupSettings&)> settings = [](PickupSettings&) {};
    int displayMode = 0;
};

// n frames from a to b, turning from yaw0 to yaw1.
std::vector<Frame> line(std::array<double, 3> a, std::array<double, 3> b, double yaw0, double yaw1,
                        double pitch, int n, int drawState = 1) {
    std::vector<Frame> frames;
    for (int k = 0; k < n; ++k) {
        // u runs evenly from 0 to 1: for n = 6 it takes 0, 0.2, ..., 1. A single frame sits at a.
        const double u = n > 1 ? double(k) / (n - 1) : 0;
        // The first frame gets draw state 0 and the rest get drawState.
        frames.push_back(
            {{a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]), a[2] + u * (b[2] - a[2])},
             yaw0 + u * (yaw1 - yaw0),
             pitch,
             0,
             k == 0 ? 0 : drawState,
             {},
             false});
    }
    return frames;
}

// a is taken by value, so the result is a new vector with b's frames after a's.
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every seventh instance, by id.
void eachSeventh(Scene& scene, const std::function<void(ElementInstance&)>& f) {
    // The counter picks the first instance met and every seventh after it, in the map's iteration
    // order.
    int k = 0;
    for (auto& [id, i] : scene.instances)
        if (k++ % 7 == 0)
            f(*i);
}

// kOutside stands beyond the town's far side in z, and kInside stands among the blocks at height
// 4. Both are declared after Reference, so the kOutside used in its pickup still names the frustum
// classification value from the using-directive.
const std::array<double, 3> kOutside{160, 120, 700};
const std::array<double, 3> kInside{150, 4, 150};

std::vector<Path> paths() {
    // The outside path is 6 frames from kOutside to (400, 60, 500), turning from yaw 0 to 0.6
    // while pitched down 0.25. The inside path is 8 frames down a street from z 150 to 40, turning
    // to 0.4.
    const auto outside = line(kOutside, {400, 60, 500}, 0, 0.6, -0.25, 6);
    const auto inside = line(kInside, {150, 4, 40}, 0, 0.4, 0, 8);
    std::vector<Path> p;
    p.push_back({"outside, turning", outside});
    p.push_back({"inside, walking down a street", inside});
    p.push_back({"through the town and out the far side",
                 line({160, 5, 420}, {160, 5, -200}, 0, 0, 0, 12)});
    p.push_back({"moving: draw states 2 and 3 test the frustum each frame",
                 line(kOutside, {300, 40, 300}, 0, 0.3, -0.2, 6, 3)});
    {
        // In outside + inside, frames 0 to 5 are outside and frames 6 to 13 inside. Frame 2 hides
        // every seventh instance, and frame 9, the fourth inside frame, shows them again.
        auto frames = outside + inside;
        frames[2].change = [](Scene& s) { eachSeventh(s, [&](auto& i) { s.show(i, false); }); };
        frames[9].change = [](Scene& s) { s.showAll(true); };
        p.push_back({"hidden parts", frames});
    }
    {
        // Inside comes first here: frame 1, the second step down the street, makes every seventh
        // instance 0.4 opaque.
        auto frames = inside + outside;
        frames[1].change = [](Scene& s) {
            eachSeventh(s, [&](ElementInstance& i) {
                MaterialRecord glass;
                glass.material.Diffuse.a = 0.4f;
                s.setMaterial(i, glass, true);
            });
        };
        p.push_back({"transparent parts", frames});
    }
    {
        auto frames = outside + inside;
        // Instances are selected at frame 1, outside, and deselected at frame 8, inside.
        frames[1].change = [](Scene& s) {
            eachSeventh(s, [&](ElementInstance& i) { s.select(i, true); });
        };
        frames[8].change = [](Scene& s) {
            eachSeventh(s, [&](ElementInstance& i) { s.deselect(i); });
        };
        p.push_back({"selection", frames});
    }
    {
        auto frames = outside + inside;
        // Instances are made double-sided with setMaterial's last argument false, where the
        // transparent path passes true.
        frames[2].change = [](Scene& s) {
            eachSeventh(s, [&](ElementInstance& i) {
                MaterialRecord twoSided;
                twoSided.doubleSided = 1;
                s.setMaterial(i, twoSided, false);
            });
        };
        p.push_back({"double-sided parts", frames});
    }
    {
        // Moved parts sit at the root until the commit places them again.
        auto frames = outside + inside;
        // High above, the whole town in view: the root is wholly inside.
        // A fresh pickup: the frustum is tested though the root was inside before.
        frames[3] = line({160, 1200, 160}, {160, 1200, 160}, 0, 0, -1.5707963, 1)[0];
        // Frame 2 shifts every seventh instance by 25 in x and 2 in y, so the overhead frame 3
        // looks down on them before they are placed again.
        frames[2].change = [](Scene& s) {
            eachSeventh(s, [&](ElementInstance& i) {
                auto m = i.worldMatrix;
                m[12] += 25;
                m[13] += 2;
                s.setWorldMatrix(i, m.data());
            });
            // The largest, far out of view, while its node (the root) is in view.
            ElementInstance& first = *s.order()[0];
            auto m = first.worldMatrix;
            m[12] = -5000;
            s.setWorldMatrix(first, m.data());
        };
        // The commit at frame 4 is flagged so that the reference takes up the new radius order
        // too.
        frames[4].change = [](Scene& s) { s.commit(); };
        frames[4].commits = true;
        // Frame 10 removes c3 and commits within a single change.
        frames[10].change = [](Scene& s) {
            s.removeInstance(s.findInstance("c3"));
            s.commit();
        };
        frames[10].commits = true;
        p.push_back({"moved, committed and removed parts", frames});
    }
    {
        // Four views, each hiding a different share, in turn.
        std::vector<Frame> frames;
        // Frames alternate between outside and inside, taking step k / 2 of each, over slots 0 to
        // 3 in turn, so every slot comes back three times.
        for (int k = 0; k < 12; ++k) {
            Frame f = (k % 2 ? inside : outside)[std::size_t(k / 2)];
            f.slot = k % 4;
            f.drawState = k < 4 ? 0 : 1;
            // Each of the first four frames, drawn in state 0, hides the instances at positions
            // slot, slot + 5, slot + 10, ... in map order. The change runs after its slot has been
            // made current.
            if (k < 4) {
                const int slot = k;
                f.change = [slot](Scene& s) {
                    int n = 0;
                    for (auto& [id, i] : s.instances)
                        if (n++ % 5 == slot)
                            s.show(*i, false);
                };
            }
            frames.push_back(f);
        }
        p.push_back({"four viewports", frames});
    }
    p.push_back(
        {"dynamic threshold", outside + inside, [](PickupSettings& s) { s.dynamicThreshold = 1; }});
    p.push_back(
        {"occlusion marks only", outside + inside, [](PickupSettings& s) { s.occlusion = 2; }});
    p.push_back({"no occlusion", outside + inside, [](PickupSettings& s) { s.occlusion = 0; }});
    p.push_back(
        {"optimisations off", outside + inside, [](PickupSettings& s) { s.optimisationsOff = 1; }});
    p.push_back(
        {"coarse threshold", outside + inside, [](PickupSettings& s) { s.threshold = 60; }});
    // An orthographic frustum 400 by 300, from 1 to 2000, flown along the outside path alone.
    p.push_back({"orthographic", outside, [](PickupSettings& s) {
                     s.perspective = false;
                     s.frustumParameters = {-200, 200, -150, 150, 1, 2000};
                 }});
    // Display mode 3 turns occlusion off in the reference's walk. The mode is handed to both
    // pickups alike.
    p.push_back({"display mode 3 (no occlusion)", outside + inside, [](PickupSettings&) {}, 3});
    p.push_back({"display mode 2", outside + inside, [](PickupSettings&) {}, 2});
    return p;
}

TEST(PickupEquivalence, QueuesTheSameAsThePlainEvaluationAlongEveryPath) {
    ConsoleGuard console;
    // The optimisation, occlusion and LOD console variables are all switched on.
    optimVariable().setValue(1);
    occVariable().setValue(1);
    lodVariable().setValue(1);
    // Slots 0 to 3 are in use, the four slots the paths draw in.
    for (int s = 0; s < kViewportSlots; ++s)
        setViewportSlotInUse(s, s < 4);
    const auto projection = perspectiveMatrix();
    const int viewport[4] = {0, 0, 640, 480};
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        setCurrentViewportSlot(0);
        // Each path starts from two freshly built, identical towns, so no state carries over from
        // one path to the next.
        Side product, plain;
        ASSERT_EQ(product.scene.orderCount, plain.scene.orderCount);
        // The product keeps one pickup per slot, made when that slot is first drawn, matching the
        // reference's per-slot View.
        std::array<std::unique_ptr<RenderPickup>, 4> views;
        std::array<Reference::View, 4> referenceViews;
        Reference reference(plain.scene, plain.renderer);
        PickupSettings settings;
        // Every path starts from a perspective frustum of ±1 by ±0.75 from 1 to 2000, with
        // threshold 5.
        settings.frustumParameters = {-1, 1, -0.75, 0.75, 1, 2000};
        settings.threshold = 5;
        path.settings(settings);
        int totalQueued = 0;
        bool someStopped = false;
        for (std::size_t k = 0; k < path.frames.size(); ++k) {
            const Frame& f = path.frames[k];
            SCOPED_TRACE(testing::Message() << "frame " << k << " slot " << f.slot);
            setCurrentViewportSlot(f.slot);
            auto& view = views[std::size_t(f.slot)];
            if (!view)
                view = std::make_unique<RenderPickup>(product.scene, product.renderer);
            // Reseeding before each scene's change makes any random draw within the change give
            // both scenes the same values.
            if (f.change) {
                // Radii are drawn anew when boxes move: both draw the same.
                seedRandom(std::uint32_t(k));
                f.change(product.scene);
                seedRandom(std::uint32_t(k));
                f.change(plain.scene);
                // The reference copies the scene's order only when told to.
                if (f.commits)
                    reference.committed();
            }
            const auto mv = camera(f.eye, f.yaw, f.pitch);
            view->pickup(path.displayMode, mv.data(), projection.data(), viewport, settings,
                         f.drawState);
            const int walked =
                reference.pickup(referenceViews[std::size_t(f.slot)], path.displayMode, mv.data(),
                                 projection.data(), viewport, settings, f.drawState);
            EXPECT_EQ(view->walked, walked);
            // orderCount - 1 is taken as the instance count, so a smaller walked count means the
            // walk stopped on a class 1 instance before the end of the order.
            someStopped |= walked < product.scene.orderCount - 1;
            // Each side prints its queues with its own levels: the product from the instance's
            // resolutionLevel, the reference from its State.
            const std::string queued =
                product.queues([](const ElementInstance* i) { return i->resolutionLevel(); });
            ASSERT_EQ(queued, plain.queues([&](const ElementInstance* i) {
                return reference.state(i).level;
            }));
            // Each '@' marks one queued drawable.
            totalQueued += int(std::count(queued.begin(), queued.end(), '@'));
            int differing = 0;
            // Instances are matched across the two towns by id, and visible, occluded and
            // contribution class must agree for every one of them.
            for (auto& [id, i] : product.scene.instances) {
                const ElementInstance* j = plain.scene.findInstance(id);
                const Reference::State& st = reference.state(j);
                differing += i->visibleThisFrame() != st.visible || i->occluded() != st.occluded ||
                             i->contributionClass() != st.contributionClass;
            }
            EXPECT_EQ(differing, 0) << "instances whose frame state differs";
        }
        EXPECT_GT(totalQueued, 0) << "the path shows something";
        // Only the outside path is required to show the early stop.
        if (std::string(path.name) == "outside, turning") {
            EXPECT_TRUE(someStopped) << "the walk ends early on small parts";
        }
    }
}

}  // namespace
