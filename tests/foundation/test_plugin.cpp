/*
 * Checks how a plug-in stores, finds and gives up its interfaces, and how the library loader
 * reports failure. The interfaces are stack objects that the plug-in knows by pointer, and small
 * subclasses log each release so that a test can compare the names and their order. The ownership
 * test gives the plug-in an inner scope, because its destructor calls into interfaces that must
 * still exist. The loader test passes one ErrorChain through a failing and a succeeding load.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/plugin.h"

namespace {

// A plug-in that records which interfaces were handed back to it.
class RecordingPlugin : public PluginBase {
public:
    explicit RecordingPlugin(std::vector<std::string>& log) : log_(log) {}
    void releaseInterface(PluginInterface* interface) override { log_.push_back(interface->getName()); }

private:
    // A reference to the test's vector, which has to outlive the plug-in.
    std::vector<std::string>& log_;
};

class NamedInterface : public PluginInterface {
public:
    // The name pointer is kept without a copy, so it must outlive the object; the tests pass
    // literals.
    NamedInterface(PluginBase* plugin, int32_t id, const char* name) : plugin_(plugin), id_(id), name_(name) {}
    int32_t getID() const override { return id_; }
    PluginBase* getPlugin() const override { return plugin_; }
    const char* getName() const override { return name_; }

private:
    PluginBase* plugin_;
    int32_t id_;
    const char* name_;
};

TEST(PluginBase, FindsTheNewestInterfaceWithAnId) {
    std::vector<std::string> log;
    RecordingPlugin plugin(log);
    NamedInterface older(&plugin, 7, "older"), newer(&plugin, 7, "newer"), other(&plugin, 8, "other");
    EXPECT_EQ(plugin.getInterface(7), nullptr);
    EXPECT_TRUE(plugin.addInterface(&older, 0));
    EXPECT_TRUE(plugin.addInterface(&other, 0));
    EXPECT_TRUE(plugin.addInterface(&newer, 0));
    EXPECT_EQ(plugin.getInterface(7), &newer);
    EXPECT_EQ(plugin.getInterface(8), &other);
    EXPECT_EQ(plugin.getInterface(9), nullptr);

    EXPECT_TRUE(plugin.removeInterface(&newer));
    // Removing the newer entry uncovers the older one with the same id. Removing it again returns
    // false because it is no longer registered.
    EXPECT_EQ(plugin.getInterface(7), &older);
    EXPECT_FALSE(plugin.removeInterface(&newer));

    // The inherited release() goes through getPlugin() to releaseInterface, which is how the name
    // reaches the log.
    plugin.getInterface(8)->release();
    EXPECT_EQ(log, std::vector<std::string>{"other"});
}

TEST(PluginBase, DestructionReleasesOwnedInterfacesOldestFirst) {
    std::vector<std::string> order;
    class OrderInterface : public NamedInterface {
    public:
        OrderInterface(std::vector<std::string>& order, int32_t id, const char* name)
            : NamedInterface(nullptr, id, name), order_(order) {}
        // Replaces the route through the plug-in, so the null plug-in given to the base is not
        // needed for a release.
        void release() override { order_.push_back(getName()); }

    private:
        std::vector<std::string>& order_;
    };
    OrderInterface first(order, 1, "first"), second(order, 2, "second"), third(order, 3, "third"),
        borrowed(order, 4, "borrowed"), removed(order, 5, "removed");
    {
        PluginBase plugin;
        // The second argument decides ownership: 1 has the plug-in release the interface on
        // destruction, 0 leaves that to the caller.
        ASSERT_TRUE(plugin.addInterface(&first, 1));
        ASSERT_TRUE(plugin.addInterface(&borrowed, 0));
        ASSERT_TRUE(plugin.addInterface(&removed, 1));
        ASSERT_TRUE(plugin.addInterface(&second, 1));
        ASSERT_TRUE(plugin.addInterface(&third, 1));
        ASSERT_TRUE(plugin.removeInterface(&removed));  // owned, but removal does not release
        EXPECT_TRUE(order.empty());
    }
    // Filled when the scope above closed. "borrowed" was never owned and "removed" had already
    // been taken out, so neither appears.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(DynamicLibrary, MissingLibraryReportsTheLoaderText) {
    ErrorChain err;
    EXPECT_EQ(loadLib("/nonexistent/libnothing.so", err), nullptr);
    ASSERT_TRUE(err);
    // The context is loadLibEx although loadLib was called, because the short form passes its work
    // on.
    EXPECT_STREQ(err.head()->context, "loadLibEx");
    EXPECT_EQ(err.head()->code, -1);
    const std::string message = err.head()->message;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("dlopen failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("libnothing.so"), std::string::npos) << message;

    // A later success leaves the earlier error in place.
    LibraryHandle library = loadLibEx("libm.so.6", kLoadLibNoDelete | 0x1, err);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(err.head()->message, message);

    using CosFunction = double (*)(double);
    auto cosine = reinterpret_cast<CosFunction>(getLibSymbol(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(getLibSymbol(library, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(unloadLib(library));
    EXPECT_FALSE(unloadLib(nullptr));
}

}  // namespace
