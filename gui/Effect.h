// Drawables outside the element tree: the manager calls them every frame in
// list order and deletes them.
#pragma once

namespace VL
{
class Manager;

class Effect
{
public:
    explicit Effect(Manager* manager) : m_manager(manager) {}
    virtual ~Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Once per frame before drawing.
    virtual void Update() {}
    // In the 2D pass, after the element tree.
    virtual void Render2d() {}
    // In the 3D pass.
    virtual void Render3d() const {}
    // Once after GL set-up, and once before the context goes.
    virtual void InitialiseRendering() {}
    virtual void ShutdownRendering() {}

protected:
    Manager* m_manager;
};
} // namespace VL
