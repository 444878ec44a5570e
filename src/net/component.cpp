#include "net/component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    while (!components_.empty())
        delete components_.back(); // its destructor removes it from components_
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
}

T_Vox_Component::T_Vox_Component(TComponent* owner) : TComponent(owner) {}

T_Vox_Component::~T_Vox_Component() {
    // A linked component may unlink itself while it is told, so tell the list as it stood.
    const std::vector<T_Vox_Component*> links = links_;
    for (T_Vox_Component* link : links)
        if (link)
            link->LinkFreed(this);
}

void T_Vox_Component::AddLink(T_Vox_Component* component) {
    links_.push_back(component);
}

void T_Vox_Component::RemoveLink(T_Vox_Component* component) {
    const auto found = std::find(links_.begin(), links_.end(), component);
    if (found != links_.end())
        links_.erase(found);
}

void T_Vox_Component::LinkFreed(T_Vox_Component*) {}
