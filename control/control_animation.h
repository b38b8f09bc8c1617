#pragma once
// Animated transitions the control runs on its animation timer: fades of
// components (per viewport) and the turn towards a view orientation. The
// control holds at most one; each tick makes one step of n.

#include <memory>
#include <string>
#include <vector>

#include "control/viewport.h"

namespace korvala::model {
class CClientDocument;
}

namespace Nimbrel {

class CSlerpToOrientation;

// A component as the tools know it: its identifier and its opacity pair,
// the current opacity h0 (0 while hidden) and the material's opacity h1.
struct ComponentEntry {
    std::string id;
    double h0 = 1.0;
    double h1 = 1.0;
    // Bumped whenever the entry is refreshed after a change of h0.
    int refreshes = 0;
};

class CControlAnimation {
public:
    virtual ~CControlAnimation() = default;
    // Step k of n (1 <= k <= n) on every viewport listed.
    virtual void step(const std::vector<CViewport*>& viewports, int n, int k) = 0;
};

// The fades act on each viewport's component list through the client
// document; before a viewport is worked on it becomes the engine's view.
class CComponentFade : public CControlAnimation {
public:
    explicit CComponentFade(korvala::model::CClientDocument& client) : client_(client) {}
    void step(const std::vector<CViewport*>& viewports, int n, int k) override;

protected:
    virtual void stepComponent(ComponentEntry& entry, int n, int k) = 0;
    void opacity(ComponentEntry& entry, double value);
    void deselected(ComponentEntry& entry);
    void shown(ComponentEntry& entry);
    void hidden(ComponentEntry& entry);
    // Step 1 of the transparency fades: deselected, and shown first when
    // it was hidden.
    void beginTransparencyFade(ComponentEntry& entry);

    korvala::model::CClientDocument& client_;
};

class CFadeOutAndHide final : public CComponentFade {
public:
    using CComponentFade::CComponentFade;

protected:
    void stepComponent(ComponentEntry& entry, int n, int k) override;
};

class CFadeInAndShow final : public CComponentFade {
public:
    using CComponentFade::CComponentFade;

protected:
    void stepComponent(ComponentEntry& entry, int n, int k) override;
};

class CFadeToTransparent final : public CComponentFade {
public:
    using CComponentFade::CComponentFade;
    static constexpr double kOpacity = 0.5;

protected:
    void stepComponent(ComponentEntry& entry, int n, int k) override;
};

class CFadeToOpaque final : public CComponentFade {
public:
    using CComponentFade::CComponentFade;

protected:
    void stepComponent(ComponentEntry& entry, int n, int k) override;
};

// The view turn as one of the control's animations; the orientation code
// keeps its own interface.
class CSlerpAnimation final : public CControlAnimation {
public:
    CSlerpAnimation(std::unique_ptr<CSlerpToOrientation> slerp,
                    korvala::model::CClientDocument* client);
    ~CSlerpAnimation() override;
    void step(const std::vector<CViewport*>& viewports, int n, int k) override;

private:
    std::unique_ptr<CSlerpToOrientation> slerp_;
    korvala::model::CClientDocument* client_;
};

}  // namespace Nimbrel
