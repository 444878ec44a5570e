#pragma once

#include <vector>

// An object created with an owner. The owner destroys the components it owns, the last created first,
// when it is destroyed itself; a component destroyed earlier leaves its owner's list.
class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// The base of the mail components. Components that depend on this one put themselves in its Links so that
// they learn, through LinkFreed, when it goes away. Links are not owned.
class T_Vox_Component : public TComponent {
public:
    explicit T_Vox_Component(TComponent* owner);
    ~T_Vox_Component() override;

    void AddLink(T_Vox_Component* component);
    // Removes the first occurrence; nothing when absent.
    void RemoveLink(T_Vox_Component* component);
    // Called on a linked component while `component`, whose Links hold it, is being destroyed.
    virtual void LinkFreed(T_Vox_Component* component);

    const std::vector<T_Vox_Component*>& Links() const { return links_; }

private:
    std::vector<T_Vox_Component*> links_;
};
