#include "net/component.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Records every LinkFreed and its own destruction into a shared log.
class Recorder : public T_Vox_Component {
public:
    Recorder(TComponent* owner, std::string name, std::vector<std::string>& log)
        : T_Vox_Component(owner), name_(std::move(name)), log_(log) {
        Names()[this] = name_;
    }
    ~Recorder() override { log_.push_back("~" + name_); }
    // The component told of is half destroyed by now: only its address may be used.
    void LinkFreed(T_Vox_Component* component) override {
        log_.push_back(name_ + " told of " + NameOf(component));
    }

private:
    static std::map<const T_Vox_Component*, std::string>& Names() {
        static std::map<const T_Vox_Component*, std::string> names;
        return names;
    }
    static std::string NameOf(const T_Vox_Component* component) {
        const auto found = Names().find(component);
        return found == Names().end() ? "?" : found->second;
    }

    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Links, DestructionTellsEveryLinkInOrderDuplicatesIncluded) {
    std::vector<std::string> log;
    Recorder a(nullptr, "a", log), b(nullptr, "b", log);
    {
        Recorder server(nullptr, "server", log);
        server.AddLink(&a);
        server.AddLink(&b);
        server.AddLink(&a);
        server.AddLink(nullptr);
    }
    const std::vector<std::string> expected = {"~server", "a told of server", "b told of server",
                                               "a told of server"};
    EXPECT_EQ(log, expected);
}

TEST(Links, RemoveLinkTakesTheFirstOccurrenceOnly) {
    std::vector<std::string> log;
    Recorder a(nullptr, "a", log), b(nullptr, "b", log);
    Recorder server(nullptr, "server", log);
    server.AddLink(&a);
    server.AddLink(&b);
    server.AddLink(&a);
    server.RemoveLink(&a);
    server.RemoveLink(&server); // absent: nothing happens
    EXPECT_EQ(server.Links(), (std::vector<T_Vox_Component*>{&b, &a}));
}

TEST(Owner, DestroysWhatItOwnsLastFirst) {
    std::vector<std::string> log;
    {
        Recorder owner(nullptr, "owner", log);
        new Recorder(&owner, "first", log);
        auto* second = new Recorder(&owner, "second", log);
        auto* third = new Recorder(&owner, "third", log);
        delete second; // leaves the owner's list
        EXPECT_EQ(third->Owner(), &owner);
    }
    const std::vector<std::string> expected = {"~second", "~owner", "~third", "~first"};
    EXPECT_EQ(log, expected);
}

} // namespace
